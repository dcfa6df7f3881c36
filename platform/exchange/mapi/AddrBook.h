// The address book's entry points that the session and the entry-id
// comparison call (implemented in the AddrBook* files), and what the core
// offers the address book in return. Any thread may call them.
#pragma once
#include <windows.h>
#include <mapidefs.h>
#include <mapix.h>

#include <string>

// A new address book for the session (IMAPISession::OpenAddressBook).
HRESULT AbOpenAddressBook(IMAPISession* session, IAddrBook** out);
// Compares two address-book entry ids (*result TRUE when they name one entry).
HRESULT AbCompareEntryIDs(ULONG cb1, LPENTRYID e1, ULONG cb2, LPENTRYID e2, ULONG* result);
// True when the bytes are an address-book entry id (its provider's uid).
bool AbIsAddressBookEntryID(ULONG cb, LPENTRYID e);
// The address-book entry id of a directory mail user by its DN (for
// QueryIdentity), in a new MAPI buffer.
HRESULT AbMailUserEntryID(const char* dn, ULONG* cb, LPENTRYID* out);

// Provided by the core: the server the session's profile names (its home
// server), for the directory; the computer name when the profile names none.
std::string MapiSessionServer(IMAPISession* session);
