// The ACL helper library's interface as its callers see it: a folder's
// permission list opened through a MAPI session and store, read entry by
// entry at a position, and an entry removed. Bound by name
// ("HrFolderACLsOpen") from Permkit.Dll. One list per thread.
#pragma once

#include <windows.h>
#include <mapix.h>

struct IFolderACLs {
    // MAPI_E_NOT_FOUND past the last entry.
    virtual HRESULT HrSeek(LONG lPosition) = 0;
    virtual HRESULT HrTell(LONG* plPosition) = 0;
    // The entry at the position: its rights, member name (a MAPI buffer),
    // member id and member entry id (a MAPI buffer; none for the default
    // and anonymous members).
    virtual HRESULT HrGetEntry(ULONG* pulRights, LPSTR* ppszMember, LONGLONG* pllMemberId, LPSBinary* ppEntryId) = 0;
    // Removes the entry at the position from the folder's list.
    virtual HRESULT HrDeleteEntry() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IFolderACLs() = default;
};

// The folder of the store by its entry id, its permission list read.
typedef HRESULT(WINAPI* PFN_HRFOLDERACLSOPEN)(LPMAPISESSION pSession, LPMDB pStore, ULONG cbEntryId,
                                              LPENTRYID pEntryId, IFolderACLs** ppList);
#define PERMKIT_HRFOLDERACLSOPEN "HrFolderACLsOpen"
