// Rewriting the discretionary access list of a security descriptor:
// PermissionOperation walks the old list and builds a new one through its
// hooks; SetPerms gives one account a rights mask (merged into its allow
// entries, or a new entry), RemovePerms drops the account's allow entries.
// The account is matched by its SID, never by its name; entries of other
// kinds (deny, audit, object entries) are carried over as they are. One
// operation per descriptor and thread; the descriptor points at the
// operation's list afterwards, so the operation must outlive its use.
#pragma once

#include <afx.h>

#include <vector>

class PermissionOperation {
public:
    PermissionOperation() = default;
    // The hooks: the new list when the walk is over, and each allow entry
    // of the old list (its SID, mask and flags). FALSE stops the walk.
    virtual BOOL EnumDoneAllAces(PACL pNewAcl);
    virtual BOOL FoundAce(PACL pNewAcl, PSID pSid, ACCESS_MASK dwMask, BYTE bFlags);
    virtual BOOL Perform(PSECURITY_DESCRIPTOR pSD) = 0;
    virtual ~PermissionOperation() = default;

    // Replaces the descriptor's DACL with the new list: 0; E_FAIL when a
    // hook refused, the descriptor has no list (none, or a null one that
    // grants everyone everything) or the new one would be empty; the
    // HRESULT of the Win32 error when a list call failed. On failure the
    // descriptor is unchanged.
    HRESULT EnumSIDInformation(PSECURITY_DESCRIPTOR pSD);

protected:
    // The account's SID as the server resolves "domain\name"; FALSE (and a
    // trace naming pszOwner) when it does not resolve.
    BOOL ResolveAccount(LPCSTR pszOwner, LPCSTR pszServer, LPCSTR pszAccount);
    // The Perform of both operations: resolve, then walk.
    BOOL PerformFor(LPCSTR pszOwner, LPCSTR pszServer, LPCSTR pszAccount, PSECURITY_DESCRIPTOR pSD);
    BOOL IsAccount(PSID pSid) const;
    // Adds an allow entry; on failure traces pszWhat with the entry's
    // account and the error, and answers FALSE.
    BOOL AddAllowed(PACL pAcl, PSID pSid, ACCESS_MASK dwMask, BYTE bFlags, LPCSTR pszWhat);

    std::vector<BYTE> m_acl;
    std::vector<BYTE> m_sid;
    CString m_strLookupServer;
};

class SetPerms : public PermissionOperation {
public:
    SetPerms(LPCSTR pszServer, LPCSTR pszAccount, DWORD dwRights);
    BOOL EnumDoneAllAces(PACL pNewAcl) override;
    BOOL FoundAce(PACL pNewAcl, PSID pSid, ACCESS_MASK dwMask, BYTE bFlags) override;
    BOOL Perform(PSECURITY_DESCRIPTOR pSD) override;

    BOOL m_bFound = FALSE;
    DWORD m_dwPreviousMask = 0;  // the account's mask before; 0 when it had no entry
    CString m_strAccount;
    CString m_strServer;
    DWORD m_dwRights;
};

class RemovePerms : public PermissionOperation {
public:
    RemovePerms(LPCSTR pszServer, LPCSTR pszAccount);
    BOOL FoundAce(PACL pNewAcl, PSID pSid, ACCESS_MASK dwMask, BYTE bFlags) override;
    BOOL Perform(PSECURITY_DESCRIPTOR pSD) override;

    BOOL m_bFound = FALSE;
    CString m_strAccount;
    CString m_strServer;
};

// The rights the service account gets on the site and configuration objects.
inline constexpr DWORD kServiceAccountRights = 0x000100FF;
