// Accounts of the set-up: UserInformation (one account or group looked up
// on this computer), UserInfoList (a list of them whose add operation a
// caller overrides), the expansion of a group into its user accounts, and
// AccountInfo (one account with rights on the site object). A stop event,
// when given, is polled before each member; a stopped expansion leaves the
// list empty. The caller's thread only.
#pragma once

#include <afx.h>
#include <afxcoll.h>
#include <afxtempl.h>

#include <functional>

class UserInfoList;

class UserInformation {
public:
    explicit UserInformation(LPCSTR pszName);
    virtual ~UserInformation();

    BOOL LookupSid();
    BOOL SetName(LPCSTR pszName);
    void FreeSid();
    BOOL IsUser() const { return m_nSidType == SidTypeUser; }
    // Fills the list with the group's user accounts: its members as a local
    // group of this computer, groups among them through the domain, and the
    // name as a domain group when it is no local group.
    void ExpandLocalGroup(UserInfoList* pList, HANDLE hStop);
    // Appends the users of the domain group the name gives ("domain\group").
    void ExpandDomainGroup(UserInfoList* pList, HANDLE hStop);
    void ExpandMembers(UserInfoList* pList, HANDLE hStop) { ExpandLocalGroup(pList, hStop); }

    CString m_strDomain;
    BOOL m_bSidOwned = FALSE;
    PSID m_pSid = nullptr;
    DWORD m_nSidType = 8;  // unknown before a look-up, 7 after a failed one
    CString m_strName;
};

class UserInfoList : public CPtrList {
public:
    explicit UserInfoList(int nBlockSize = 10) : CPtrList(nBlockSize) {}
    ~UserInfoList() override = default;
    virtual POSITION Add(UserInformation* pUser) { return AddTail(pUser); }
    virtual UserInformation* RemoveFirst() { return static_cast<UserInformation*>(RemoveHead()); }
    // Removes and destroys every record.
    void Empty();
};

struct AccountInfo {
    CString strName;
    CString strDomain;
    int nSidType = 0;
    DWORD dwAccessMask = 0;
};
using AccountInfoArray = CArray<AccountInfo, const AccountInfo&>;

// The access list's entries as accounts (an entry that cannot be read or
// looked up on the server is skipped; other accounts than users only when
// groups are resolved); FALSE when the stop event asked to stop.
BOOL CollectAclAccounts(PACL pDacl, LPCSTR pszServer, BOOL bGroups, HANDLE hStop, AccountInfoArray& work);
// Hands the accounts over in three runs, each in the list's order: users of
// the local domain, then (when groups are resolved) the local domain's other
// accounts, then the rest; FALSE when the stop event asked to stop first.
BOOL HandOverInRuns(AccountInfoArray& work, const CString& strLocal, BOOL bGroups, HANDLE hStop,
                    const std::function<void(const AccountInfo&)>& handOver);
// The LAN group of this workstation; empty when it cannot be read.
CString LocalDomain();

// The role string (2041 to 2047) of an access mask.
UINT RoleStringOfMask(DWORD dwMask);
// Whether the installer resolves groups ("Install_Resolve_UserGroups").
BOOL ResolveUserGroups();
