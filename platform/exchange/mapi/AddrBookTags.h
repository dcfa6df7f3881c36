// Properties of address-book entries that the directory supplies beyond
// MAPI's own, for the address book and for the callers that read them.
#pragma once

#include <windows.h>
#include <mapidefs.h>

namespace ab {

inline constexpr ULONG kPrHomeMdb = 0x8006001E;         // "Home-MDB"
inline constexpr ULONG kPrHomeMta = 0x8007001E;         // "Home-MTA" (names the home server)
inline constexpr ULONG kPrProxyAddresses = 0x800F101E;  // "Proxy-Addresses"
inline constexpr ULONG kPrObjDistName = 0x803C001E;     // the DN
inline constexpr ULONG kPrExtensionData = 0x80A81102;   // "Extension-Data", writable
inline constexpr ULONG kPrSmtpAddress = 0x39FE001E;

}  // namespace ab
