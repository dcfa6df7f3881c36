// The service account's rights on directory objects and the installing
// user's rights check: an object's "NT-Security-Descriptor" is read through
// the directory API, checked for its bounds (SdBlob), made absolute,
// changed by a permission operation or searched, and, when changed, made
// self-relative and written back. Installer thread only.
#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "Permissions.h"
#include "SdBlob.h"
#include "SetupDapi.h"
#include "SetupNames.h"
#include "SetupServer.h"
#include "SystemLogging.h"
#include "UninstallNames.h"
#include "resource.h"

#include <cvxmfc/ExceptionReport.h>

#include <span>

namespace {

// Grants, removes and checks an account's rights on directory objects during setup. Changes go
// through PerformPermsOnDAPIObjects, which loads one object into an SdObject, hands an absolute
// copy of its descriptor to a PermissionOperation and writes back only if that operation succeeds.
// SetPrivileges drives two grants this way and records them for the uninstaller, passing the
// earlier rights along in m_dwPreviousRights. CheckCurrentUser uses the same reading step but
// writes nothing: it first looks for an entry naming the user and, failing that, for entries that
// reach the user through group membership.
constexpr char kModule[] = "DirectoryPermissions";
constexpr DWORD kStartFlags = 0x00800000;
constexpr DWORD kWriteModify = 0x10000000;
constexpr DWORD kIdStartFailed = 0xC00003EB;
constexpr DWORD kIdReadFailed = 0xC00003F2;
constexpr DWORD kIdWriteFailed = 0xC00003F3;
// Tested as a full set when granting: an entry with mask 0x000100A3 lacks bit 0x4 and does not
// qualify, while extra bits do no harm.
constexpr DWORD kAdminRights = 0x000100A7;

// One object read with the four attributes of SdAttributeList, its session
// kept open for a write-back; everything is freed when it goes.
class SdObject {
public:
    // Keeps only a reference to the SetupDapi, so that object must outlive this one; callers
    // declare it first, which makes it be destroyed last.
    SdObject(const SetupDapi& dapi, LPCSTR pszNaming) : m_dapi(dapi), m_names(pszNaming) {}
    ~SdObject()
    {
        m_dapi.Free(m_pValues);
        m_dapi.Free(m_pAttributes);
        if (m_hSession) m_dapi.pfnEnd(&m_hSession);
    }
    // Starts the session and reads the object: FALSE after the error was
    // reported (its id), or when the value is no sound descriptor.
    BOOL Read(LPCSTR pszServer, LPCSTR pszBase, LPCSTR pszObject, LPCSTR pszOwner)
    {
        // Local copies supply the non-const char pointers that the API structures take; they must
        // stay alive until the calls below have returned.
        CString strServer(pszServer), strBase(pszBase), strObject(pszObject);
        DAPI_PARMSA parms = {};
        parms.dwDAPISignature = DAPI_SIGNATURE;
        parms.dwFlags = kStartFlags;
        parms.pszDSAName = strServer.GetBuffer(0);
        parms.pszBasePoint = strBase.GetBuffer(0);
        if (PDAPI_EVENTA pEvent = m_dapi.pfnStart(&m_hSession, &parms)) {
            theApp.ReportDAPIError(kIdStartFailed, pEvent);
            // A failed start may still have left a handle. It is ended here and cleared so that
            // the destructor does not end it a second time.
            if (m_hSession) m_dapi.pfnEnd(&m_hSession);
            m_hSession = nullptr;
            return FALSE;
        }
        if (PDAPI_EVENTA pEvent =
                m_dapi.pfnRead(m_hSession, 0, strObject.GetBuffer(0), m_names.Entry(), &m_pValues, &m_pAttributes)) {
            theApp.ReportDAPIError(kIdReadFailed, pEvent);
            return FALSE;
        }
        const ATT_VALUE* pSD = Value();
        std::string why = "no value";
        // The order matters: presence and type come first, then the bounds check, which knows the
        // value's size, and only then IsValidSecurityDescriptor, which is given no length and
        // would follow the offsets inside the data. The text in why stays "no value" if the first
        // three tests fail.
        if (!pSD || pSD->DapiType != DAPI_BINARY || !pSD->Value.lpBinary ||
            !cvxsd::IsWellFormedSelfRelative(std::span<const uint8_t>(pSD->Value.lpBinary, pSD->size), &why) ||
            !IsValidSecurityDescriptor(pSD->Value.lpBinary)) {
            CString s;
            s.Format("<%s> the object's security descriptor is unusable: %s", pszOwner, why.c_str());
            CDebugOut::Trace(s);
            return FALSE;
        }
        return TRUE;
    }
    // The descriptor is the fourth attribute, hence index 3 and the demand for at least four
    // values. Returns null if nothing was read or fewer values came back.
    ATT_VALUE* Value() const
    {
        return m_pValues && m_pValues->unAttributes >= 4 && m_pValues->rgEntryValues ? &m_pValues->rgEntryValues[3]
                                                                                      : nullptr;
    }
    // Dereferences Value() unchecked, so call it only after Read has returned TRUE.
    PSECURITY_DESCRIPTOR Descriptor() const { return Value()->Value.lpBinary; }
    // Writes the values read back with the fourth replaced.
    BOOL WriteBack(PSECURITY_DESCRIPTOR pSelfRelative, DWORD cb)
    {
        // Needs a successful Read: the session, the attribute list and the values from it are all
        // reused, and values match names by position. The buffer is borrowed, not copied here, so
        // the caller must keep it alive through the write.
        ATT_VALUE* pSD = Value();
        pSD->DapiType = DAPI_BINARY;
        pSD->Value.lpBinary = static_cast<LPBYTE>(pSelfRelative);
        pSD->size = cb;
        // Ends the chain after this value, so that exactly one descriptor is written.
        pSD->pNextValue = nullptr;
        PDAPI_EVENTA pEvent =
            m_dapi.pfnWrite(m_hSession, kWriteModify, m_names.Entry(), m_pValues, nullptr, nullptr, nullptr);
        if (!pEvent) return TRUE;
        theApp.ReportDAPIError(kIdWriteFailed, pEvent);
        return FALSE;
    }

private:
    const SetupDapi& m_dapi;
    SdAttributeList m_names;
    DAPI_HANDLE m_hSession = nullptr;
    PDAPI_ENTRY m_pValues = nullptr;
    PDAPI_ENTRY m_pAttributes = nullptr;
};

// Compares by name, not by SID: the SID is resolved on the given server, or locally if that name
// is null or empty, and the resulting "DOMAIN\name" is matched without regard to case. An account
// given without its domain therefore never matches. An unresolvable SID yields false with
// *pbResolved FALSE.
bool SameAccount(PSID pSid, LPCSTR pszServer, LPCSTR pszAccount, BOOL* pbResolved)
{
    char szName[256] = "", szDomain[256] = "";
    DWORD cchName = sizeof szName, cchDomain = sizeof szDomain;
    SID_NAME_USE use;
    *pbResolved = LookupAccountSidA(pszServer && *pszServer ? pszServer : nullptr, pSid, szName, &cchName, szDomain,
                                    &cchDomain, &use);
    if (!*pbResolved) return false;
    CString strText;
    strText.Format("%s\\%s", szDomain, szName);
    return strText.CompareNoCase(pszAccount) == 0;
}

}  // namespace

HRESULT Server::PerformPermsOnDAPIObjects(LPCSTR pszObject, LPCSTR pszBase, LPCSTR pszNaming,
                                          PermissionOperation& operation)
{
    CDebugOut::Trace("Server::PerformPermsOnDAPIObject START");
    // Stays E_FAIL unless the write-back succeeds, so every early failure below needs no code of
    // its own.
    HRESULT hr = E_FAIL;
    PSECURITY_DESCRIPTOR pAbsolute = nullptr;
    try {
        SetupDapi dapi(theApp.m_hDapi);
        if (!dapi.Bound()) {
            CDebugOut::Trace("<Server::PerformPermsOnDAPIObjects> the directory API is not loaded");
            return E_FAIL;
        }
        SdObject object(dapi, pszNaming);
        // Each step runs only if the one before it worked; MakeSDAbsolute signals success with 0.
        // When Perform returns false, nothing is written and the caller gets E_FAIL.
        if (object.Read(m_strServer, pszBase, pszObject, "Server::PerformPermsOnDAPIObjects") &&
            MakeSDAbsolute(object.Descriptor(), &pAbsolute) == 0 && operation.Perform(pAbsolute)) {
            DWORD cb = 0;
            // The first call has no buffer and is expected to fail; it serves to put the needed
            // size into cb.
            MakeSelfRelativeSD(pAbsolute, nullptr, &cb);
            // At least one byte is allocated so that data() is a real pointer even when the size
            // query gave 0; the test of cb below then rejects that case.
            std::vector<BYTE> selfRelative(cb ? cb : 1);
            if (!cb || !MakeSelfRelativeSD(pAbsolute, selfRelative.data(), &cb) ||
                !IsValidSecurityDescriptor(selfRelative.data())) {
                CDebugOut::Trace("<Server::PerformPermsOnDAPIObjects> Make SelfRelative");
            } else if (object.WriteBack(selfRelative.data(), cb)) {
                hr = 0;
            }
        }
    } catch (CException* e) {
        CDebugOut::Trace(CvxExceptionReport(e, kModule, __LINE__));
        e->Delete();
        hr = E_FAIL;
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
        hr = E_FAIL;
    }
    // Placed after the try block so that normal and exception paths both reach it, with pAbsolute
    // still null if the read failed.
    FreeAbsoluteSD(pAbsolute);
    CDebugOut::Trace("Server::PerformPermsOnDAPIObject END");
    return hr;
}

BOOL Server::RemovePermsFromDAPIObject(LPCSTR pszObject, LPCSTR pszBase, LPCSTR pszNaming, LPCSTR pszAccount)
{
    RemovePerms remove(m_strServer, pszAccount);
    return PerformPermsOnDAPIObjects(pszObject, pszBase, pszNaming, remove) >= 0;
}

BOOL Server::RemoveAccountPermissions(LPCSTR pszObject, LPCSTR pszBase, LPCSTR pszNaming, LPCSTR pszAccount)
{
    return RemovePermsFromDAPIObject(pszObject, pszBase, pszNaming, pszAccount);
}

HRESULT Server::SetPermissions(LPCSTR pszObject, LPCSTR pszBase, DWORD dwMask, LPCSTR pszNaming)
{
    SetPerms grant(m_strServer, Account, dwMask);
    HRESULT hr = PerformPermsOnDAPIObjects(pszObject, pszBase, pszNaming, grant);
    // Updated only on success, so after a failed grant the member still holds an older value.
    // SetPrivileges reads it straight after each call, before the next grant overwrites it.
    if (hr >= 0) m_dwPreviousRights = grant.m_dwPreviousMask;
    return hr;
}

HRESULT Server::SetPrivileges()
{
    CDebugOut::Trace("Server::SetPrivileges START");
    const CString strConfig = SiteDN + "/cn=Configuration";
    // Logs a failed grant in the system log and the debug trace. pszTrace is itself a format
    // string and must contain exactly one conversion for an unsigned value.
    auto report = [&](const CString& strObject, HRESULT hr, LPCSTR pszTrace) {
        CString strFormat, strText, strTrace;
        strFormat.LoadString(IDS_GRANT_FAILED);
        strText.Format(strFormat, strObject.GetString(), Account.GetString(), unsigned(hr));
        GeneralLogData data;
        CSystemLogging::glSysLog(kLogError, 0, 0, g_szLogCaption, strText, data);
        strTrace.Format(pszTrace, unsigned(hr));
        CDebugOut::Trace(strTrace);
    };
    // Only a grant that was made is recorded: the removal puts back the
    // recorded rights, and an entry left empty is one it skips.
    struct Grant {
        CString object;
        LPCSTR base, naming, trace;
    } grants[] = {
        {SiteDN, OrgDN, "Organizational-Unit-Name", "<Server::SetPrivileges> SetPermissions ORGUNIT returned <%#x>"},
        {strConfig, SiteDN, "Directory Name", "<Server::SetPrivileges> SetPermissions CONFIGURATION returned <%#x>"},
    };
    HRESULT result = S_OK;
    int n = 0;
    // A failed grant does not stop the loop, so the second object is still tried.
    for (const Grant& g : grants) {
        ++n;
        const HRESULT hr = SetPermissions(g.object, g.base, kServiceAccountRights, g.naming);
        if (hr < 0) report(g.object, hr, g.trace);
        // Keeps the first failure: if the first grant fails and the second succeeds, the function
        // still returns the first one's error.
        if (hr < 0 && result >= 0) result = hr;
        const bool bMade = hr >= 0;
        CString key, role;
        // The mask is stored as signed decimal, so one with the top bit set comes out negative:
        // 0x80000000 is written as -2147483648. After a failed grant this text is stale, which is
        // why an empty string is written instead.
        role.Format("%d", int(m_dwPreviousRights));
        // The number n, starting at 1, ties together the four values of one grant: object, earlier
        // rights, naming attribute and account.
        key.Format(CVX_UNINST_SITE_N, n);
        WriteUninstallString(CVX_UNINST_PERMISSIONS, key, bMade ? g.object.GetString() : "");
        key.Format(CVX_UNINST_ROLE_N, n);
        WriteUninstallString(CVX_UNINST_PERMISSIONS, key, bMade ? role.GetString() : "");
        key.Format(CVX_UNINST_UNIT_N, n);
        WriteUninstallString(CVX_UNINST_PERMISSIONS, key, bMade ? g.naming : "");
        key.Format(CVX_UNINST_ACCOUNT_N, n);
        WriteUninstallString(CVX_UNINST_PERMISSIONS, key, bMade ? Account.GetString() : "");
    }
    // Counts the entries written, including those left empty, so it must change together with the
    // rows of grants.
    WriteUninstallInt(CVX_UNINST_PERMISSIONS, CVX_UNINST_COUNT, 2);

    // Off the site object: its naming attribute and base point are these (the
    // organisation object is not named by "Organizational-Unit-Name").
    if (m_bFirstPermissions) RemoveAccountPermissions(SiteDN, OrgDN, "Organizational-Unit-Name", "Everyone");
    CDebugOut::Trace("Server::SetPrivileges END");
    return result;
}

// Walks the access list in order and lets the first allow or deny entry that names the account
// decide; later entries for it are not looked at. *pbNamed tells a caller whether FALSE means
// "named without the rights" or "not named at all".
BOOL Server::FindACL(PSECURITY_DESCRIPTOR pSD, LPCSTR pszAccount, LPCSTR pszServer, BOOL* pbNamed)
{
    CDebugOut::Trace("Server::FindACL START");
    BOOL bAnswer = FALSE;
    if (pbNamed) *pbNamed = FALSE;
    try {
        BOOL bPresent = FALSE, bDefaulted = FALSE;
        PACL pDacl = nullptr;
        ACL_SIZE_INFORMATION info = {};
        if (!GetSecurityDescriptorDacl(pSD, &bPresent, &pDacl, &bDefaulted) || !bPresent || !pDacl ||
            !GetAclInformation(pDacl, &info, sizeof info, AclSizeInformation)) {
            CString s;
            s.Format("<Server::FindACL> GetACLInfo failed error = <%d>", int(GetLastError()));
            CDebugOut::Trace(s);
            // Makes the loop below run zero times, so a missing or unreadable list gives FALSE
            // with *pbNamed still FALSE.
            info.AceCount = 0;
        }
        for (DWORD i = 0; i < info.AceCount; ++i) {
            LPVOID pAce = nullptr;
            if (!GetAce(pDacl, i, &pAce)) continue;
            auto* pHeader = static_cast<ACE_HEADER*>(pAce);
            // The cast below relies on this filter: plain allow and deny entries share the layout
            // with the SID right after the mask, which object entries do not.
            if (pHeader->AceType != ACCESS_ALLOWED_ACE_TYPE && pHeader->AceType != ACCESS_DENIED_ACE_TYPE) continue;
            auto* pEntry = static_cast<ACCESS_ALLOWED_ACE*>(pAce);
            BOOL bResolved = FALSE;
            // An entry whose SID cannot be resolved is passed over like one for another account.
            if (!SameAccount(&pEntry->SidStart, pszServer, pszAccount, &bResolved)) continue;
            if (pbNamed) *pbNamed = TRUE;
            // A deny entry of the user never counts as the rights.
            bAnswer = pHeader->AceType == ACCESS_ALLOWED_ACE_TYPE && (pEntry->Mask & kAdminRights) == kAdminRights;
            CDebugOut::Trace(bAnswer ? "<Server::FindACL> current user has service account admin"
                                     : "<Server::FindACL> current user does not have service account admin");
            break;
        }
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
        bAnswer = FALSE;
    }
    CDebugOut::Trace("Server::FindACL END");
    return bAnswer;
}

// Judges by the token of the running user, so nested groups count. Any matching deny that touches
// one of the needed bits refuses at once, wherever it stands in the list. One allow entry must
// hold the whole set: two groups with 0x000100A0 and 0x00000007 do not add up. A missing list also
// gives FALSE.
BOOL Server::HoldsRightsThroughGroup(PSECURITY_DESCRIPTOR pSD)
{
    BOOL bPresent = FALSE, bDefaulted = FALSE;
    PACL pDacl = nullptr;
    if (!GetSecurityDescriptorDacl(pSD, &bPresent, &pDacl, &bDefaulted) || !bPresent || !pDacl) return FALSE;
    BOOL bAllowed = FALSE;
    for (DWORD i = 0; i < pDacl->AceCount; ++i) {
        LPVOID pAce = nullptr;
        if (!GetAce(pDacl, i, &pAce)) continue;
        auto* pHeader = static_cast<ACE_HEADER*>(pAce);
        auto* pEntry = static_cast<ACCESS_ALLOWED_ACE*>(pAce);
        BOOL bMember = FALSE;
        // The allow type is 0 and the deny type 1, so the comparison drops all other kinds before
        // their SID is read. A failed membership test counts as no member.
        if (pHeader->AceType > ACCESS_DENIED_ACE_TYPE || !CheckTokenMembership(nullptr, &pEntry->SidStart, &bMember) ||
            !bMember)
            continue;
        if (pHeader->AceType == ACCESS_DENIED_ACE_TYPE && (pEntry->Mask & kAdminRights)) return FALSE;
        if (pHeader->AceType == ACCESS_ALLOWED_ACE_TYPE && (pEntry->Mask & kAdminRights) == kAdminRights)
            bAllowed = TRUE;
    }
    return bAllowed;
}

BOOL Server::CheckCurrentUser()
{
    CDebugOut::Trace("Server::CheckCurrentUser START");
    BOOL bAnswer = FALSE;
    PSECURITY_DESCRIPTOR pAbsolute = nullptr;
    try {
        char szUser[261] = "", szDomain[257] = "";
        DWORD cchUser = sizeof szUser, cchDomain = sizeof szDomain;
        std::vector<BYTE> sid(4096);
        DWORD cbSid = DWORD(sid.size());
        SID_NAME_USE use;
        SetupDapi dapi(theApp.m_hDapi);
        // The SID has to be fetched because the call demands a buffer, but only the domain name is
        // used afterwards, to build the account text.
        if (!GetUserNameA(szUser, &cchUser) ||
            !LookupAccountNameA(nullptr, szUser, sid.data(), &cbSid, szDomain, &cchDomain, &use)) {
            // Without the user's account nothing shows the rights: refused.
            CString s;
            s.Format("<Server::CheckCurrentUser> LookupAccountName failed error<%d>", int(GetLastError()));
            CDebugOut::Trace(s);
        } else if (!dapi.Bound()) {
            CDebugOut::Trace("<Server::CheckCurrentUser> the directory API is not loaded");
        } else {
            CString strSite, strAccount;
            // With Org "Org1" and Site "Site1" this gives "/o=Org1/ou=Site1", which serves as both
            // the object and the base point of the read.
            strSite.Format("/o=%s/ou=%s", Org.GetString(), Site.GetString());
            strAccount.Format("%s\\%s", szDomain, szUser);
            SdObject object(dapi, "Organizational-Unit-Name");
            if (object.Read(m_strServer, strSite, strSite, "Server::CheckCurrentUser") &&
                MakeSDAbsolute(object.Descriptor(), &pAbsolute) == 0) {
                BOOL bNamed = FALSE;
                // An entry naming the user settles the matter, even a deny; groups are consulted
                // only when there is none.
                bAnswer = FindACL(pAbsolute, strAccount, m_strServer, &bNamed);
                // Not named: the rights may come through one of the user's groups.
                if (!bNamed) bAnswer = HoldsRightsThroughGroup(pAbsolute);
                // The message appears only once a descriptor was actually judged. If the lookup or
                // the read fails, the answer is FALSE without this box.
                if (!bAnswer) {
                    CString strText;
                    strText.LoadString(IDS_USER_LACKS_RIGHTS);
                    if (theApp.m_pMsgBox) theApp.m_pMsgBox->Show(strText, MB_ICONHAND, IDOK, kLogError);
                }
            }
        }
    } catch (CException* e) {
        CDebugOut::Trace(CvxExceptionReport(e, kModule, __LINE__));
        e->Delete();
        bAnswer = FALSE;
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
        bAnswer = FALSE;
    }
    FreeAbsoluteSD(pAbsolute);
    CDebugOut::Trace("Server::CheckCurrentUser END");
    return bAnswer;
}
