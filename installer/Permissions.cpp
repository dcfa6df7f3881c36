// The access-list walker and its two operations (Permissions.h), and the
// descriptor helpers of the Server: MakeSDAbsolute, ModifyACL, DumpAces.
// A new list is sized from the old one (plus room for one added entry), so
// no entry is ever lost to a full buffer; a list that would lose one, or
// end up empty, is never set.
#include "Permissions.h"

#include "DebugOut.h"
#include "SetupServer.h"

#include <cvxmfc/ExceptionReport.h>

namespace {

constexpr char kModule[] = "Permissions";

// The format must hold exactly one integer conversion. The number prints as the format says, so
// the callers' %d gives a decimal error code.
CString Hex(LPCSTR pszFormat, DWORD dw)
{
    CString s;
    s.Format(pszFormat, int(dw));
    return s;
}

// "domain" and "name" of a SID for traces; empty when it does not resolve.
void NamesOf(PSID pSid, LPCSTR pszServer, CString& strDomain, CString& strName)
{
    char szName[256] = "", szDomain[256] = "";
    // The buffers hold single-byte char units, so sizeof is also their length in characters, as
    // the lookup expects.
    DWORD cchName = sizeof szName, cchDomain = sizeof szDomain;
    SID_NAME_USE use;
    if (LookupAccountSidA(pszServer, pSid, szName, &cchName, szDomain, &cchDomain, &use)) {
        strDomain = szDomain;
        strName = szName;
    } else {
        strDomain.Empty();
        strName.Empty();
    }
}

// Room for a copy of the old list and one more allow entry of any SID.
DWORD NewListSize(const ACL* pOld, DWORD cbExtra)
{
    DWORD cb = pOld->AclSize + cbExtra;
    // An access list is kept in multiples of 4 bytes, so a sum of 181 becomes 184. AclSize is a
    // 16-bit field, which makes 0xFFFC the largest usable size; if entries do not fit under that
    // cap, adding one fails and the caller gives up before setting the list.
    cb = (cb + 3) & ~DWORD(3);
    return cb > 0xFFFC ? 0xFFFC : cb;
}

// Keeps a higher revision, because object entries need revision 4 and could not be added to a list
// of revision 2; a lower one is raised to ACL_REVISION.
BYTE NewListRevision(const ACL* pOld) { return pOld->AclRevision > ACL_REVISION ? pOld->AclRevision : ACL_REVISION; }

// A finished list claims only the bytes its entries use.
void TrimList(PACL pAcl)
{
    ACL_SIZE_INFORMATION info = {};
    // Must come after the last entry is added, since it leaves no free room in the list. If the
    // query fails the larger size stays, which is still a valid list.
    if (GetAclInformation(pAcl, &info, sizeof info, AclSizeInformation)) pAcl->AclSize = WORD(info.AclBytesInUse);
}

// The descriptor's DACL; 0, or a Win32 error (ERROR_INVALID_ACL for no list
// or a null one).
DWORD ReadDacl(PSECURITY_DESCRIPTOR pSD, PACL* ppDacl)
{
    // The pointer handed out leads into the descriptor and is no copy, so the descriptor must stay
    // alive while the old list is being read.
    BOOL bPresent = FALSE, bDefaulted = FALSE;
    *ppDacl = nullptr;
    if (!GetSecurityDescriptorDacl(pSD, &bPresent, ppDacl, &bDefaulted)) return GetLastError();
    return bPresent && *ppDacl ? 0 : ERROR_INVALID_ACL;
}

}  // namespace

// ---- PermissionOperation ---------------------------------------------------

BOOL PermissionOperation::EnumDoneAllAces(PACL) { return TRUE; }
// The base version accepts the entry without copying it. An operation that does not add the entry
// to the new list itself therefore drops it.
BOOL PermissionOperation::FoundAce(PACL, PSID, ACCESS_MASK, BYTE) { return TRUE; }

// Fills m_sid for IsAccount and for the entry SetPerms may add. After a failure m_sid is empty,
// which stands for "no account".
BOOL PermissionOperation::ResolveAccount(LPCSTR pszOwner, LPCSTR pszServer, LPCSTR pszAccount)
{
    m_strLookupServer = pszServer ? pszServer : "";
    // The largest size a SID can have, so one lookup is enough. The unused tail does no harm,
    // because a SID carries its own length.
    m_sid.assign(SECURITY_MAX_SID_SIZE, 0);
    char szDomain[256];
    DWORD cbSid = DWORD(m_sid.size()), cchDomain = sizeof szDomain;
    SID_NAME_USE use;
    // An empty server name is passed as null, which starts the lookup on the local machine.
    if (LookupAccountNameA(pszServer && *pszServer ? pszServer : nullptr, pszAccount, m_sid.data(), &cbSid, szDomain,
                           &cchDomain, &use))
        return TRUE;
    DWORD dwError = GetLastError();
    m_sid.clear();
    // pszOwner becomes part of the format string, so it must not contain a percent sign.
    CDebugOut::Trace(Hex(CString("<") + pszOwner + "> LookupAccount failed error = <%d>", dwError));
    return FALSE;
}

BOOL PermissionOperation::PerformFor(LPCSTR pszOwner, LPCSTR pszServer, LPCSTR pszAccount, PSECURITY_DESCRIPTOR pSD)
{
    // The walk starts only with a resolved account. Its failures are negative HRESULTs, so >= 0
    // turns the result into TRUE or FALSE.
    return ResolveAccount(pszOwner, pszServer, pszAccount) && EnumSIDInformation(pSD) >= 0;
}

BOOL PermissionOperation::IsAccount(PSID pSid) const
{
    // The test for an empty m_sid keeps EqualSid from being given a null or invalid SID; without a
    // resolved account nothing matches.
    return !m_sid.empty() && EqualSid(pSid, const_cast<BYTE*>(m_sid.data()));
}

// Adds one allow entry with its inheritance flags kept. FALSE makes the walk in EnumSIDInformation
// stop before the descriptor is touched.
BOOL PermissionOperation::AddAllowed(PACL pAcl, PSID pSid, ACCESS_MASK dwMask, BYTE bFlags, LPCSTR pszWhat)
{
    if (AddAccessAllowedAceEx(pAcl, pAcl->AclRevision, bFlags, dwMask, pSid)) return TRUE;
    // Saved first, because the name lookup in NamesOf sets the last error anew.
    DWORD dwError = GetLastError();
    CString strDomain, strName, strLine;
    NamesOf(pSid, m_strLookupServer.IsEmpty() ? nullptr : m_strLookupServer.GetString(), strDomain, strName);
    strLine.Format("%s <%s> <%s> error = <%d>", pszWhat, strDomain.GetString(), strName.GetString(), int(dwError));
    CDebugOut::Trace(strLine);
    return FALSE;
}

// Builds a new list beside the old one: allow entries go through FoundAce, which decides what is
// added, and EnumDoneAllAces may append more. pSD is changed only at the end, so an earlier
// failure leaves its old list in place. It must be in absolute form, as SetSecurityDescriptorDacl
// refuses a self-relative one.
HRESULT PermissionOperation::EnumSIDInformation(PSECURITY_DESCRIPTOR pSD)
{
    CDebugOut::Trace("PermissionOperation::EnumSIDInformation START");
    PACL pOld = nullptr;
    DWORD dwError = ReadDacl(pSD, &pOld);
    if (dwError == ERROR_INVALID_ACL) {
        // A null list grants everyone everything: a list of one account
        // would narrow that object's access, so nothing is changed.
        CDebugOut::Trace("<PermissionOperation::EnumSIDInformation> no discretionary access list");
        return E_FAIL;
    }
    if (dwError) return HRESULT_FROM_WIN32(dwError);

    // The list lives in a member because the descriptor will only point to it: this object must
    // outlive every use of pSD. The extra room fits one entry with the longest SID.
    m_acl.assign(NewListSize(pOld, sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE), 0);
    auto* pNew = reinterpret_cast<PACL>(m_acl.data());
    if (!InitializeAcl(pNew, DWORD(m_acl.size()), NewListRevision(pOld))) return HRESULT_FROM_WIN32(GetLastError());

    for (DWORD i = 0; i < pOld->AceCount; ++i) {
        LPVOID pAce = nullptr;
        if (!GetAce(pOld, i, &pAce)) return HRESULT_FROM_WIN32(GetLastError());
        auto* pHeader = static_cast<ACE_HEADER*>(pAce);
        if (pHeader->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* pAllowed = static_cast<ACCESS_ALLOWED_ACE*>(pAce);
            if (!FoundAce(pNew, &pAllowed->SidStart, pAllowed->Mask, pHeader->AceFlags)) return E_FAIL;
        } else if (!AddAce(pNew, pNew->AclRevision, MAXDWORD, pAce, pHeader->AceSize)) {
            CDebugOut::Trace(Hex("<PermissionOperation::EnumSIDInformation> AddAce failed error = <%d>", GetLastError()));
            return E_FAIL;
        }
    }
    if (!EnumDoneAllAces(pNew)) return E_FAIL;
    // An empty list, unlike a missing one, denies access to everyone.
    if (pNew->AceCount == 0) {
        CDebugOut::Trace("<PermissionOperation::EnumSIDInformation> the new access list would be empty");
        return E_FAIL;
    }
    TrimList(pNew);
    if (!SetSecurityDescriptorDacl(pSD, TRUE, pNew, FALSE)) {
        dwError = GetLastError();
        CDebugOut::Trace(Hex("<PermissionOperation::EnumSIDInformation> Could not set DACL error = <%d>", dwError));
        return HRESULT_FROM_WIN32(dwError);
    }
    Server::DumpAces(pNew);
    return 0;
}

// ---- SetPerms --------------------------------------------------------------

SetPerms::SetPerms(LPCSTR pszServer, LPCSTR pszAccount, DWORD dwRights)
    : m_strAccount(pszAccount), m_strServer(pszServer), m_dwRights(dwRights)
{
}

BOOL SetPerms::Perform(PSECURITY_DESCRIPTOR pSD)
{
    return PerformFor("SetPerms::Perform", m_strServer, m_strAccount, pSD);
}

// Widens the account's entry and copies the others unchanged: a mask of 0x1 with rights 0x6
// becomes 0x7. If the account has several allow entries, each is widened and m_dwPreviousMask
// keeps the mask of the last.
BOOL SetPerms::FoundAce(PACL pNewAcl, PSID pSid, ACCESS_MASK dwMask, BYTE bFlags)
{
    if (IsAccount(pSid)) {
        m_bFound = TRUE;
        m_dwPreviousMask = dwMask;
        return AddAllowed(pNewAcl, pSid, dwMask | m_dwRights, bFlags,
                          "<SetPerms::FoundAce> AddAccessAllowedAce failed modiying account");
    }
    return AddAllowed(pNewAcl, pSid, dwMask, bFlags,
                      "<SetPerms::FoundAce> AddAccessAllowedAce failed adding because not an account we want");
}

// Appends an entry when no allow entry of the account was met. A deny entry does not count, since
// it never reaches FoundAce.
BOOL SetPerms::EnumDoneAllAces(PACL pNewAcl)
{
    if (m_bFound) return TRUE;
    CDebugOut::Trace("SetPerms::EnumDoneAllAces - have to add access");
    // Zero records that the account had no allow entry before.
    m_dwPreviousMask = 0;
    // This call takes no flags, so the new entry is not inheritable, unlike a widened one, which
    // keeps its flags.
    if (AddAccessAllowedAce(pNewAcl, pNewAcl->AclRevision, m_dwRights, m_sid.data())) return TRUE;
    CDebugOut::Trace(Hex("<Server::AddACL> AddAceAllowed for new account failed error = <%d>", GetLastError()));
    return FALSE;
}

// ---- RemovePerms -----------------------------------------------------------

RemovePerms::RemovePerms(LPCSTR pszServer, LPCSTR pszAccount) : m_strAccount(pszAccount), m_strServer(pszServer) {}

BOOL RemovePerms::Perform(PSECURITY_DESCRIPTOR pSD)
{
    return PerformFor("RemovePerms::Perform", m_strServer, m_strAccount, pSD);
}

// Returning TRUE without adding anything is what removes the account's entry. If only its allow
// entries were in the list, the walk ends with the empty-list failure and the descriptor keeps the
// old list.
BOOL RemovePerms::FoundAce(PACL pNewAcl, PSID pSid, ACCESS_MASK dwMask, BYTE bFlags)
{
    if (IsAccount(pSid)) {
        m_bFound = TRUE;
        return TRUE;
    }
    return AddAllowed(pNewAcl, pSid, dwMask, bFlags,
                      "<RemovePerms::FoundAce> AddAccessAllowedAce failed adding because not an account we want");
}

// ---- the Server's descriptor helpers ---------------------------------------

DWORD Server::MakeSDAbsolute(PSECURITY_DESCRIPTOR pSelfRelative, PSECURITY_DESCRIPTOR* ppAbsolute)
{
    CDebugOut::Trace("Server::MakeSDAbsolute START");
    *ppAbsolute = nullptr;
    try {
        // Each part gets a buffer of the size it needs, apart from the
        // source, so the absolute form never refers to the value read.
        DWORD cbSD = 0, cbDacl = 0, cbSacl = 0, cbOwner = 0, cbGroup = 0;
        // This call is meant to fail: with no buffers and zero sizes it reports
        // ERROR_INSUFFICIENT_BUFFER and fills in the five sizes. Any other outcome is an error,
        // and the fallback below keeps 0 from being returned without a descriptor.
        if (MakeAbsoluteSD(pSelfRelative, nullptr, &cbSD, nullptr, &cbDacl, nullptr, &cbSacl, nullptr, &cbOwner,
                           nullptr, &cbGroup) ||
            GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            DWORD dwError = GetLastError();
            CDebugOut::Trace("Server::MakeSDAbsolute - MakeAbsoluteSD failed");
            return dwError ? dwError : ERROR_INVALID_SECURITY_DESCR;
        }
        // Rounds up to 8 bytes, so 20 becomes 24 and each part starts aligned. A part the
        // descriptor lacks has size 0 and takes no room.
        auto up = [](DWORD cb) { return (size_t(cb) + 7) & ~size_t(7); };
        size_t cbAll = up(cbSD) + up(cbDacl) + up(cbSacl) + up(cbOwner) + up(cbGroup);
        // All five parts share one block, with the descriptor at its start, so a single delete[]
        // in FreeAbsoluteSD releases everything.
        BYTE* pBlock = new BYTE[cbAll]();
        BYTE* pDacl = pBlock + up(cbSD);
        BYTE* pSacl = pDacl + up(cbDacl);
        BYTE* pOwner = pSacl + up(cbSacl);
        BYTE* pGroup = pOwner + up(cbOwner);
        if (!MakeAbsoluteSD(pSelfRelative, pBlock, &cbSD, reinterpret_cast<PACL>(pDacl), &cbDacl,
                            reinterpret_cast<PACL>(pSacl), &cbSacl, pOwner, &cbOwner, pGroup, &cbGroup)) {
            DWORD dwError = GetLastError();
            delete[] pBlock;
            CDebugOut::Trace("Server::MakeSDAbsolute - MakeAbsoluteSD failed");
            return dwError;
        }
        *ppAbsolute = pBlock;
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    CDebugOut::Trace("Server::MakeSDAbsolute END");
    return 0;
}

// The cast restores the type the block was allocated with. Null is accepted. A list set later by
// ModifyACL or an operation lies outside the block and is not freed here.
void Server::FreeAbsoluteSD(PSECURITY_DESCRIPTOR pAbsolute) { delete[] static_cast<BYTE*>(pAbsolute); }

// Replaces the mask of the account's allow entries, where SetPerms adds to it; a mask of 0 removes
// them. An account without such an entry is not added but gives E_FAIL. Only 0 means success:
// Win32 errors are returned as their plain, positive numbers, so a sign test would miss them.
HRESULT Server::ModifyACL(PSECURITY_DESCRIPTOR pSD, LPCSTR pszAccount, DWORD dwNewMask, LPCSTR pszServer,
                          std::vector<BYTE>& newAcl)
{
    CDebugOut::Trace("Server::ModifyACL START");
    try {
        PACL pOld = nullptr;
        if (DWORD dwError = ReadDacl(pSD, &pOld)) {
            CDebugOut::Trace("<Server::ModifyACL> no discretionary access list");
            return dwError == ERROR_INVALID_ACL ? E_FAIL : HRESULT(dwError);
        }
        std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
        char szDomain[256];
        DWORD cbSid = DWORD(sid.size()), cchDomain = sizeof szDomain;
        SID_NAME_USE use;
        if (!LookupAccountNameA(pszServer && *pszServer ? pszServer : nullptr, pszAccount, sid.data(), &cbSid,
                                szDomain, &cchDomain, &use)) {
            DWORD dwError = GetLastError();
            CDebugOut::Trace(Hex("<Server::ModifyACL> LookupAccount failed error = <%d>", dwError));
            return HRESULT(dwError);
        }
        // No extra room is needed: a replaced entry keeps its SID and so its size, and no entry is
        // added.
        std::vector<BYTE> acl(NewListSize(pOld, 0));
        auto* pNew = reinterpret_cast<PACL>(acl.data());
        if (!InitializeAcl(pNew, DWORD(acl.size()), NewListRevision(pOld))) return HRESULT(GetLastError());
        bool bMatched = false;
        for (DWORD i = 0; i < pOld->AceCount; ++i) {
            LPVOID pAce = nullptr;
            if (!GetAce(pOld, i, &pAce)) return HRESULT(GetLastError());
            auto* pHeader = static_cast<ACE_HEADER*>(pAce);
            auto* pAllowed = static_cast<ACCESS_ALLOWED_ACE*>(pAce);
            BOOL bOk = TRUE;
            // Only the account's allow entries change; a deny entry of it stays.
            if (pHeader->AceType == ACCESS_ALLOWED_ACE_TYPE && EqualSid(&pAllowed->SidStart, sid.data())) {
                bMatched = true;
                // Flags and SID come from the old entry, only the mask is new. With a mask of 0
                // nothing is added and bOk stays TRUE, so the entry is dropped without an error.
                if (dwNewMask) bOk = AddAccessAllowedAceEx(pNew, pNew->AclRevision, pHeader->AceFlags, dwNewMask,
                                                           &pAllowed->SidStart);
            } else {
                bOk = AddAce(pNew, pNew->AclRevision, MAXDWORD, pAce, pHeader->AceSize);
            }
            if (!bOk) {
                DWORD dwError = GetLastError();
                CDebugOut::Trace(Hex("<Server::ModifyACL> AddAce failed error = <%d>", dwError));
                return HRESULT(dwError);
            }
        }
        if (!bMatched) {
            CDebugOut::Trace("<Server::ModifyACL> Account not in List needs adding");
            return E_FAIL;
        }
        if (pNew->AceCount == 0) {
            CDebugOut::Trace("<Server::ModifyACL> the new access list would be empty");
            return E_FAIL;
        }
        TrimList(pNew);
        if (!SetSecurityDescriptorDacl(pSD, TRUE, pNew, FALSE)) {
            DWORD dwError = GetLastError();
            CDebugOut::Trace(Hex("<Server::ModifyACL> Could not set DACL error = <%d>", dwError));
            return HRESULT(dwError);
        }
        // Swapping vectors moves no bytes, so the pointer just stored in pSD stays valid and
        // newAcl now owns the list. The caller must keep newAcl unchanged as long as pSD is used;
        // on a failure it is left as it was.
        newAcl.swap(acl);
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
        return E_FAIL;
    }
    CDebugOut::Trace("Server::ModifyACL END");
    return 0;
}

// Only traces, and accepts a null list. An entry that cannot be read is passed over, so a bad one
// does not hide the rest.
void Server::DumpAces(PACL pAcl)
{
    CDebugOut::Trace("Server::DumpAces START");
    ACL_SIZE_INFORMATION info = {};
    if (pAcl && GetAclInformation(pAcl, &info, sizeof info, AclSizeInformation)) {
        for (DWORD i = 0; i < info.AceCount; ++i) {
            LPVOID pAce = nullptr;
            if (!GetAce(pAcl, i, &pAce)) continue;
            auto* pHeader = static_cast<ACE_HEADER*>(pAce);
            auto* pEntry = static_cast<ACCESS_ALLOWED_ACE*>(pAce);  // mask and SID at the same places
            // Types 0 to 3 have the SID right after the mask and are also the indexes into kinds.
            // Later types, such as object entries, can hold other fields there and would be
            // misread.
            if (pHeader->AceType > SYSTEM_ALARM_ACE_TYPE) continue;
            static const char* const kinds[] = {"granted to", "denied to", "audited to", "alarmed to"};
            char szName[256] = "", szDomain[256] = "";
            DWORD cchName = sizeof szName, cchDomain = sizeof szDomain;
            SID_NAME_USE use;
            if (!LookupAccountSidA(nullptr, &pEntry->SidStart, szName, &cchName, szDomain, &cchDomain, &use)) {
                CDebugOut::Trace("Server::DumpAces - LookupAccountSid failed");
                // Clears both names, so the line is still printed with its rights and kind when
                // the SID does not resolve.
                szName[0] = szDomain[0] = 0;
            }
            CString strLine;
            strLine.Format("\nAccess rights %08x %s %s on %s", unsigned(pEntry->Mask), kinds[pHeader->AceType], szName,
                           szDomain);
            CDebugOut::Trace(strLine);
        }
    }
    CDebugOut::Trace("Server::DumpAces END");
}
