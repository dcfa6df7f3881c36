// UserInformation, UserInfoList and the group expansions (AccountList.h),
// and Server::EnumPossibleAdmins: the accounts with rights on the site
// object, read from its access list and handed over in three runs (users
// of the local domain, the local domain's other accounts, the rest), groups
// expanded into their users. Members are looked up as "domain\name".
#include "AccountList.h"

#include "DebugOut.h"
#include "ProductKey.h"
#include "RegMod.h"
#include "SdBlob.h"
#include "SetupDapi.h"
#include "SetupServer.h"
#include "CvxSetupApp.h"
#include "resource.h"

#include <cvxmfc/ExceptionReport.h>

#include <lm.h>

#include <functional>
#include <span>
#include <string>

namespace {

constexpr char kModule[] = "AccountList";
constexpr DWORD kPreferred = 2000;

std::wstring Wide(const CString& s)
{
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    // n counts the terminating zero. When the conversion fails n is 0; the buffer then holds a
    // single zero and the result is an empty string.
    std::wstring w(size_t(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
    w.resize(wcslen(w.c_str()));
    return w;
}

CString Narrow(LPCWSTR w)
{
    CString s;
    if (!w) return s;
    int n = WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n > 1) {
        WideCharToMultiByte(CP_ACP, 0, w, -1, s.GetBuffer(n), n, nullptr, nullptr);
        s.ReleaseBuffer();
    }
    return s;
}

// TRUE when the stop event asks to stop (or cannot be waited on).
bool Stopped(HANDLE hStop) { return hStop && WaitForSingleObject(hStop, 0) != WAIT_TIMEOUT; }

CString After(const CString& s, char c)
{
    int at = s.ReverseFind(c);
    return at < 0 ? s : s.Mid(at + 1);
}

}  // namespace

// ---- UserInformation -------------------------------------------------------

UserInformation::UserInformation(LPCSTR pszName) : m_strName(pszName ? pszName : "") { LookupSid(); }

UserInformation::~UserInformation() { FreeSid(); }

// The buffer was allocated as a BYTE array, so it is deleted as one. Clearing the pointer and the
// flag makes a second call harmless.
void UserInformation::FreeSid()
{
    if (m_bSidOwned) delete[] static_cast<BYTE*>(m_pSid);
    m_pSid = nullptr;
    m_bSidOwned = FALSE;
}

// Fills the SID, domain and type from m_strName. On failure the type becomes 7, SidTypeInvalid,
// the domain stays as it was and the buffer is still owned, to be freed by the next lookup or the
// destructor.
BOOL UserInformation::LookupSid()
{
    FreeSid();
    m_pSid = new BYTE[4096]();
    m_bSidOwned = TRUE;
    char szDomain[257] = "";
    DWORD cbSid = 4096, cchDomain = 256;
    SID_NAME_USE use;
    if (LookupAccountNameA(nullptr, m_strName, m_pSid, &cbSid, szDomain, &cchDomain, &use)) {
        m_strDomain = szDomain;
        m_nSidType = use;
        return TRUE;
    }
    m_nSidType = 7;
    return FALSE;
}

BOOL UserInformation::SetName(LPCSTR pszName)
{
    FreeSid();
    m_strName = pszName ? pszName : "";
    // A failed lookup does not touch the domain, so the one of the old name has to go first.
    m_strDomain.Empty();
    return LookupSid();
}

// Replaces the content of pList with the users of this group on the local computer. Users are
// added directly, any other member is expanded as a domain group. pList takes over the added
// objects; a stop leaves it empty.
void UserInformation::ExpandLocalGroup(UserInfoList* pList, HANDLE hStop)
{
    if (!pList) return;
    pList->Empty();
    std::wstring group = Wide(After(m_strName, '\\'));
    DWORD_PTR resume = 0;
    NET_API_STATUS status;
    do {
        LPBYTE pBuf = nullptr;
        DWORD dwRead = 0, dwTotal = 0;
        status = NetLocalGroupGetMembers(nullptr, group.c_str(), 3, &pBuf, kPreferred, &dwRead, &dwTotal, &resume);
        // ERROR_MORE_DATA is no failure: the buffer holds a part and resume marks where the next
        // call goes on. A real failure ends the loop and keeps what is already in the list.
        if (status != NERR_Success && status != ERROR_MORE_DATA) break;
        auto* pMembers = reinterpret_cast<LOCALGROUP_MEMBERS_INFO_3*>(pBuf);
        for (DWORD i = 0; i < dwRead; ++i) {
            if (Stopped(hStop)) {
                NetApiBufferFree(pBuf);
                pList->Empty();
                return;
            }
            // Looked up as "domain\name": a bare name could be another
            // domain's account of the same name, or none.
            auto* pMember = new UserInformation(Narrow(pMembers[i].lgrmi3_domainandname));
            if (pMember->IsUser()) {
                pList->Add(pMember);
            } else {
                pMember->ExpandDomainGroup(pList, hStop);
                delete pMember;
                // ExpandDomainGroup returns nothing, so a stop inside it shows only by asking the
                // event again.
                if (Stopped(hStop)) {
                    NetApiBufferFree(pBuf);
                    pList->Empty();
                    return;
                }
            }
        }
        NetApiBufferFree(pBuf);
    } while (status == ERROR_MORE_DATA);
    // An empty list may mean that no such local group exists, so the same name is tried as a
    // domain group.
    if (pList->IsEmpty()) ExpandDomainGroup(pList, hStop);
}

// Adds users to pList without clearing it first, so ExpandLocalGroup can gather several groups in
// one list; a stop empties the whole list. Members that do not resolve to a user are dropped.
void UserInformation::ExpandDomainGroup(UserInfoList* pList, HANDLE hStop)
{
    if (!pList) return;
    LPBYTE pController = nullptr;
    try {
        CString strDomain, strGroup = After(m_strName, '\\');
        // "CORP\Staff" is split into domain and group. Without a backslash the domain is empty,
        // and the null passed below asks for the primary domain.
        if (m_strName.ReverseFind('\\') >= 0) strDomain = m_strName.Left(m_strName.ReverseFind('\\'));
        std::wstring domain = Wide(strDomain), group = Wide(strGroup);
        if (NetGetDCName(nullptr, domain.empty() ? nullptr : domain.c_str(), &pController) != NERR_Success) return;
        DWORD_PTR resume = 0;
        NET_API_STATUS status;
        do {
            LPBYTE pBuf = nullptr;
            DWORD dwRead = 0, dwTotal = 0;
            status = NetGroupGetUsers(reinterpret_cast<LPCWSTR>(pController), group.c_str(), 0, &pBuf, kPreferred,
                                      &dwRead, &dwTotal, &resume);
            if (status != NERR_Success && status != ERROR_MORE_DATA) break;
            auto* pUsers = reinterpret_cast<GROUP_USERS_INFO_0*>(pBuf);
            for (DWORD i = 0; i < dwRead; ++i) {
                if (Stopped(hStop)) {
                    NetApiBufferFree(pBuf);
                    NetApiBufferFree(pController);
                    pList->Empty();
                    return;
                }
                // A user of the group's domain, named with that domain.
                CString strUser = Narrow(pUsers[i].grui0_name);
                if (!strDomain.IsEmpty()) strUser = strDomain + "\\" + strUser;
                auto* pUser = new UserInformation(strUser);
                if (pUser->IsUser()) pList->Add(pUser);
                else delete pUser;
            }
            NetApiBufferFree(pBuf);
        } while (status == ERROR_MORE_DATA);
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
    }
    if (pController) NetApiBufferFree(pController);
}

// The list owns its members: each one is deleted as it is taken out, so no pointer taken from the
// list earlier may be used afterwards.
void UserInfoList::Empty()
{
    while (!IsEmpty()) delete RemoveFirst();
}

// ---- roles and the switch --------------------------------------------------

UINT RoleStringOfMask(DWORD dwMask)
{
    // The mask has to match as a whole. 0x08 and 0x20 each have a role, but both together, 0x28,
    // give the custom one.
    switch (dwMask) {
    case 0x000100FF: return IDS_ROLE_FULL;
    case 0x000100A7: return IDS_ROLE_ADMIN;
    case 0x00010027: return IDS_ROLE_VIEW_ADMIN;
    case 0x1A: return IDS_ROLE_SEND_AS;
    case 0x08: return IDS_ROLE_USER;
    case 0x20: return IDS_ROLE_SEARCH;
    default: return IDS_ROLE_CUSTOM;
    }
}

BOOL ResolveUserGroups()
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return TRUE;
    DWORD dwValue = 1, cb = sizeof dwValue, dwType = 0;
    LONG r = RegQueryValueExA(hKey, "Install_Resolve_UserGroups", nullptr, &dwType, reinterpret_cast<LPBYTE>(&dwValue), &cb);
    RegCloseKey(hKey);
    // Only a DWORD of 0 turns the expansion off; a missing value or one of another type counts as
    // TRUE, like a missing key.
    return !(r == ERROR_SUCCESS && dwType == REG_DWORD && dwValue == 0);
}

// ---- the installation's enumeration ----------------------------------------

namespace {

// Collects each member into the output array with the group entry's mask.
class EnumHelper : public UserInfoList {
public:
    EnumHelper(AccountInfoArray* pOut, DWORD dwMask) : m_pOut(pOut), m_dwMask(dwMask) {}
    POSITION Add(UserInformation* pUser) override
    {
        // A member gets the mask of the group's entry, since its right comes through the group.
        // The values are copied, so they outlast the object.
        if (m_pOut) m_pOut->Add(AccountInfo{After(pUser->m_strName, '\\'), pUser->m_strDomain, int(pUser->m_nSidType), m_dwMask});
        return UserInfoList::Add(pUser);
    }

private:
    AccountInfoArray* m_pOut;
    DWORD m_dwMask;
};

}  // namespace

CString LocalDomain()
{
    LPBYTE pBuf = nullptr;
    CString s;
    if (NetWkstaGetInfo(nullptr, 100, &pBuf) == NERR_Success && pBuf)
        s = Narrow(reinterpret_cast<WKSTA_INFO_100*>(pBuf)->wki100_langroup);
    if (pBuf) NetApiBufferFree(pBuf);
    return s;
}

BOOL CollectAclAccounts(PACL pDacl, LPCSTR pszServer, BOOL bGroups, HANDLE hStop, AccountInfoArray& work)
{
    for (DWORD i = 0; i < pDacl->AceCount; ++i) {
        if (Stopped(hStop)) return FALSE;
        LPVOID pAce = nullptr;
        if (!GetAce(pDacl, i, &pAce)) continue;
        auto* pEntry = static_cast<ACCESS_ALLOWED_ACE*>(pAce);  // mask, then SID, whatever the kind
        // Allowed, denied, audit and alarm entries all put the mask and the SID straight after the
        // header. Higher types may have more fields in between, so reading them this way could
        // give a wrong SID.
        if (static_cast<ACE_HEADER*>(pAce)->AceType > SYSTEM_ALARM_ACE_TYPE) continue;
        char szName[257] = "", szDomain[257] = "";
        DWORD cchName = 256, cchDomain = 256;
        SID_NAME_USE use;
        if (!LookupAccountSidA(pszServer, &pEntry->SidStart, szName, &cchName, szDomain, &cchDomain, &use)) continue;
        if (use == SidTypeUser || bGroups) work.Add(AccountInfo{szName, szDomain, int(use), pEntry->Mask});
    }
    return TRUE;
}

// With [local group A, other domain's user B, local user C] the first run hands over C, the second
// A, the third B. Within a run the order of the list is kept. With bGroups FALSE only the first
// run takes place and the rest stays in work.
BOOL HandOverInRuns(AccountInfoArray& work, const CString& strLocal, BOOL bGroups, HANDLE hStop,
                    const std::function<void(const AccountInfo&)>& handOver)
{
    // One run: every entry `keep` does not hold is handed over and removed.
    auto run = [&](auto keep) {
        for (int i = 0; i < work.GetSize();) {
            if (Stopped(hStop)) return false;
            if (keep(work[i])) {
                ++i;
                continue;
            }
            // Copied first, because RemoveAt destroys the entry. The next one moves into position
            // i, so i is not raised.
            AccountInfo a = work[i];
            work.RemoveAt(i);
            handOver(a);
        }
        return true;
    };
    auto local = [&](const AccountInfo& a) { return a.strDomain.CompareNoCase(strLocal) == 0; };
    if (!run([&](const AccountInfo& a) { return !(local(a) && a.nSidType == SidTypeUser); })) return FALSE;
    if (!bGroups) return TRUE;
    return run([&](const AccountInfo& a) { return !local(a); }) && run([](const AccountInfo&) { return false; });
}

void Server::AddToAccountListExpandGroups(const AccountInfo& account, AccountInfoArray& accounts)
{
    CString strFull;
    strFull.Format("%s\\%s", account.strDomain.GetString(), account.strName.GetString());
    UserInformation user(account.strDomain.IsEmpty() ? account.strName : strFull);
    if (user.IsUser()) {
        accounts.Add(account);
        return;
    }
    EnumHelper members(&accounts, account.dwAccessMask);
    user.ExpandMembers(&members, nullptr);
    // Frees the member objects; the entries the helper copied into accounts remain.
    members.Empty();
}

HRESULT Server::EnumPossibleAdmins(AccountInfoArray& accounts)
{
    CDebugOut::Trace("<EnumPossibleAdmins> START");
    try {
        SetupDapi dapi(theApp.m_hDapi);
        if (!dapi.Bound()) return E_FAIL;
        const CString strLocal = LocalDomain();
        // Local copies, because GetBuffer gives out a writable pointer and parms keeps it; they
        // have to live as long as parms is in use.
        CString strServer(m_strServer), strBase(OrgDN), strSite(SiteDN);
        DAPI_PARMSA parms = {};
        parms.dwDAPISignature = DAPI_SIGNATURE;
        parms.dwFlags = 0x00800000;
        parms.pszDSAName = strServer.GetBuffer(0);
        parms.pszBasePoint = strBase.GetBuffer(0);
        DAPI_HANDLE hSession = nullptr;
        if (PDAPI_EVENTA pEvent = dapi.pfnStart(&hSession, &parms)) {
            theApp.ReportDAPIError(0xC00003EB, pEvent);
            if (hSession) dapi.pfnEnd(&hSession);
            return E_FAIL;
        }
        SdAttributeList names("Directory Name");
        PDAPI_ENTRY pValues = nullptr, pAttrs = nullptr;
        if (PDAPI_EVENTA pEvent = dapi.pfnRead(hSession, 0, strSite.GetBuffer(0), names.Entry(), &pValues, &pAttrs)) {
            theApp.ReportDAPIError(0xC00003F2, pEvent);
            dapi.pfnEnd(&hSession);
            return E_FAIL;
        }
        // The security descriptor is expected in the fourth value; with fewer values there is
        // nothing to read.
        const ATT_VALUE* pSD = pValues && pValues->unAttributes >= 4 ? &pValues->rgEntryValues[3] : nullptr;
        BOOL bPresent = FALSE, bDefaulted = FALSE;
        PACL pDacl = nullptr;
        // The type is tested before the value is used as bytes, and the bytes are checked before
        // GetSecurityDescriptorDacl follows the offsets in them. A descriptor without an access
        // list adds no accounts.
        if (pSD && pSD->DapiType == DAPI_BINARY &&
            cvxsd::IsWellFormedSelfRelative(std::span<const uint8_t>(pSD->Value.lpBinary, pSD->size)) &&
            GetSecurityDescriptorDacl(pSD->Value.lpBinary, &bPresent, &pDacl, &bDefaulted) && bPresent && pDacl) {
            const BOOL bGroups = ResolveUserGroups();
            if (!bGroups) CDebugOut::Trace("<EnumPossibleAdmins> DoGroups set to FALSE");
            AccountInfoArray work;
            // With a null stop event neither this call nor the next can return FALSE, so the
            // results are not looked at.
            CollectAclAccounts(pDacl, m_strServer, bGroups, nullptr, work);
            HandOverInRuns(work, strLocal, bGroups, nullptr,
                           [&](const AccountInfo& a) { AddToAccountListExpandGroups(a, accounts); });
        }
        dapi.Free(pValues);
        dapi.Free(pAttrs);
        dapi.pfnEnd(&hSession);
    } catch (CException* e) {
        CDebugOut::Trace(CvxExceptionReport(e, kModule, __LINE__));
        e->Delete();
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
    }
    CDebugOut::Trace("<EnumPossibleAdmins> End");
    // Also reached after an exception or without a readable access list, so S_OK does not promise
    // that accounts holds anything.
    return S_OK;
}
