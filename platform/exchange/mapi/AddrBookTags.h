// Properties of address-book entries that the directory supplies beyond
// MAPI's own, for the address book and for the callers that read them.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "include/emsabtag.h"

namespace ab {

inline constexpr ULONG kPrHomeMdb = PR_EMS_AB_HOME_MDB_A;                // "Home-MDB"
inline constexpr ULONG kPrHomeMta = PR_EMS_AB_HOME_MTA_A;                // "Home-MTA" (names the home server)
inline constexpr ULONG kPrProxyAddresses = PR_EMS_AB_PROXY_ADDRESSES_A;  // "Proxy-Addresses"
inline constexpr ULONG kPrObjDistName = PR_EMS_AB_OBJ_DIST_NAME_A;       // the DN
inline constexpr ULONG kPrExtensionData = PR_EMS_AB_EXTENSION_DATA;      // "Extension-Data", writable
inline constexpr ULONG kPrSmtpAddress = 0x39FE001E;

}  // namespace ab
