// Placeholder address book until the directory-backed one exists: no
// address book, and no entry id is one of its.
#include "AddrBook.h"

HRESULT AbOpenAddressBook(IMAPISession*, IAddrBook** out)
{
    if (out) *out = nullptr;
    return MAPI_E_NO_SUPPORT;
}

HRESULT AbCompareEntryIDs(ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG* result)
{
    if (result) *result = FALSE;
    return MAPI_E_NO_SUPPORT;
}

bool AbIsAddressBookEntryID(ULONG, LPENTRYID) { return false; }
