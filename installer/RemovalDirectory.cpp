// The removal's work in the Exchange directory: whether other servers of
// the organisation or site still carry the product (a question the
// directory cannot answer counts as "others may exist", so nothing shared
// is removed), the service account's rights set back to the recorded ones,
// and the servers' administration objects with the site's add-in
// registrations. Installer thread only.
#include "UninstSvr.h"

#include "AVSess.h"
#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "Permissions.h"
#include "SetupHelpers.h"
#include "SetupServer.h"
#include "UninstallNames.h"

#include <cvxmfc/ExceptionReport.h>

#include <dapi.h>

#include "Edk.h"

namespace {

struct SiteInfo {
    PDAPI_SITE_INFOA p = nullptr;
    ~SiteInfo()
    {
        if (p) DAPIFreeMemory(p);
    }
    bool Read(LPCSTR pszServer)
    {
        PDAPI_EVENTA e = DAPIGetSiteInfoA(0, const_cast<LPSTR>(pszServer), &p);
        if (e) DAPIFreeMemory(e);
        return !e && p;
    }
};

// Two parallel lists of texts from the directory, freed with the holder.
struct DirList {
    LPSTR dns = nullptr, names = nullptr;
    ~DirList()
    {
        if (dns) GlobalFree(dns);
        if (names) GlobalFree(names);
    }
};

}  // namespace

CString FirstRecipientsContainer(LPCSTR pszList)
{
    for (LPCSTR c = pszList; c && *c; c += strlen(c) + 1)
        if (!strstr(c, "Configuration")) return c;
    return CString();
}

bool DirectoryObjectExists(LPCSTR pszServer, const CString& dn)
{
    DAPI_PARMSA parms{};
    parms.dwDAPISignature = DAPI_SIGNATURE;
    parms.pszDSAName = const_cast<LPSTR>(pszServer);
    DAPI_HANDLE h = nullptr;
    if (PDAPI_EVENTA e = DAPIStart(&h, &parms)) {
        DAPIFreeMemory(e);
        if (h) DAPIEnd(&h);
        return false;
    }
    char szAttr[] = "Obj-Class";
    ATT_VALUE name{};
    name.DapiType = DAPI_STRING8;
    name.Value.pszA = szAttr;
    name.size = sizeof szAttr - 1;
    DAPI_ENTRY list{1, VALUE_ARRAY, &name};
    PDAPI_ENTRY values = nullptr, attrs = nullptr;
    CString object = dn;
    PDAPI_EVENTA e = DAPIRead(h, 0, object.GetBuffer(0), &list, &values, &attrs);
    const bool found = !e && values && values->unAttributes;
    if (e) DAPIFreeMemory(e);
    if (values) DAPIFreeMemory(values);
    if (attrs) DAPIFreeMemory(attrs);
    DAPIEnd(&h);
    return found;
}

namespace {

// The site check's answer: another server has the object, none has, or the
// directory could not tell.
enum class Others { None, Found, Unknown };

Others SiteServers(CStringList& servers, LPCSTR pszObject, LPCSTR pszServer, LPCSTR pszSiteDN)
{
    CStringList upper(10);
    for (POSITION pos = servers.GetHeadPosition(); pos;) {
        CString s = servers.GetNext(pos);
        s.MakeUpper();
        upper.AddTail(s);
    }
    CString base = pszSiteDN ? pszSiteDN : "";
    if (base.IsEmpty()) {
        SiteInfo site;
        if (!site.Read(pszServer)) {
            CDebugOut::Trace("<CUninstSvr::CheckSiteForVnServers> GetSiteInfo failed");
            return Others::Unknown;
        }
        base = site.p->pszSiteDN ? site.p->pszSiteDN : "";
    }
    base += "/cn=Configuration/cn=Servers";
    LPCSTR classes[] = {"Computer", "Device", nullptr};
    DirList list;
    if (FAILED(HrEnumDirObjects(pszServer, base, kEdkExportSubtree | 0x8000, classes, &list.dns, &list.names))) {
        CDebugOut::Trace("<CUninstSvr::CheckSiteForVnServers> the site's servers could not be listed");
        return Others::Unknown;
    }
    for (LPCSTR dn = list.dns, name = list.names; dn && *dn && name && *name;
         dn += strlen(dn) + 1, name += strlen(name) + 1) {
        CString display = name;
        display.MakeUpper();
        if (upper.Find(display)) continue;
        // The directory holds the whole organisation: the removed server's
        // own directory answers for every other server's object.
        if (DirectoryObjectExists(pszServer, CString(dn) + "/cn=" + pszObject)) return Others::Found;
    }
    return Others::None;
}

// Gives the account's allow entries the recorded mask, or drops them for 0;
// nothing is written back when the account has no entry.
class RestorePerms : public PermissionOperation {
public:
    RestorePerms(LPCSTR pszServer, LPCSTR pszAccount, DWORD dwMask)
        : m_strServer(pszServer), m_strAccount(pszAccount), m_dwMask(dwMask) {}
    BOOL FoundAce(PACL pNewAcl, PSID pSid, ACCESS_MASK dwMask, BYTE bFlags) override
    {
        if (!IsAccount(pSid))
            return AddAllowed(pNewAcl, pSid, dwMask, bFlags,
                              "<CUninstSvr::RevokePrivileges> AddAccessAllowedAce failed adding because not an account we want");
        m_bFound = TRUE;
        return !m_dwMask ||
               AddAllowed(pNewAcl, pSid, m_dwMask, bFlags, "<CUninstSvr::RevokePrivileges> AddAccessAllowedAce failed modifying account");
    }
    BOOL Perform(PSECURITY_DESCRIPTOR pSD) override
    {
        return PerformFor("CUninstSvr::RevokePrivileges", m_strServer, m_strAccount, pSD) && m_bFound;
    }

private:
    CString m_strServer, m_strAccount;
    DWORD m_dwMask;
    BOOL m_bFound = FALSE;
};

}  // namespace

BOOL CUninstSvr::CheckOrgForVnServers(CStringList& servers, LPCSTR pszObject, LPCSTR pszServer)
{
    try {
        CDebugOut::Trace("CUninstSvr::CheckOrgForVnServers");
        SiteInfo site;
        if (!site.Read(pszServer)) {
            CDebugOut::Trace("<CUninstSvr::CheckOrgForVnServers> GetSiteInfo failed");
            return FALSE;
        }
        LPCSTR classes[] = {"Organizational-Unit", nullptr};
        DirList sites;
        if (FAILED(HrEnumDirObjects(pszServer, site.p->pszOrganizationDN ? site.p->pszOrganizationDN : "", 0x8000,
                                    classes, &sites.dns, &sites.names))) {
            // Others may exist: the organisation-wide parts stay.
            CDebugOut::Trace("<CUninstSvr::CheckOrgForVnServers> the organisation's sites could not be listed");
            return FALSE;
        }
        for (LPCSTR dn = sites.dns; dn && *dn; dn += strlen(dn) + 1)
            if (SiteServers(servers, pszObject, pszServer, dn) != Others::None) return FALSE;
        return TRUE;
    } CVX_REMOVAL_CATCH("UninstSvr")
    return FALSE;
}

BOOL CUninstSvr::CheckSiteForVnServers(CStringList& servers, LPCSTR pszObject, LPCSTR pszServer, LPCSTR pszSiteDN)
{
    try {
        return SiteServers(servers, pszObject, pszServer, pszSiteDN) != Others::None;
    } CVX_REMOVAL_CATCH("UninstSvr")
    return TRUE;
}

BOOL CUninstSvr::ServerHasAdminObject(LPCSTR pszServerDN, LPCSTR pszObject, LPCSTR pszServer)
{
    try {
        CDebugOut::Trace("CUninstSvr::ServerHasAdminObject START");
        return DirectoryObjectExists(pszServer, CString(pszServerDN) + "/cn=" + pszObject);
    } CVX_REMOVAL_CATCH("UninstSvr")
    return FALSE;
}

HRESULT CUninstSvr::RemoveAdministration()
{
    try {
        CDebugOut::Trace("CUninstSvr::RemoveAdministration");
        CStringList sites(10), siteServers(10);
        for (POSITION pos = m_ServerList.GetHeadPosition(); pos;) {
            const CString server = m_ServerList.GetNext(pos);
            SiteInfo site;
            if (!site.Read(server)) {
                CDebugOut::Trace("<CUninstSvr::RemoveAdministration> GetSiteInfo failed");
                return E_FAIL;
            }
            const CString siteDN = site.p->pszSiteDN ? site.p->pszSiteDN : "";
            if (!sites.Find(siteDN)) {
                sites.AddTail(siteDN);
                siteServers.AddTail(server);
            }
            HRESULT hr = HrImportDirectoryObject(server, site.p->pszServerDN ? site.p->pszServerDN : "",
                                                 "Obj-Class\tMode\tCommon-Name", "Exchange-Admin-Service\tDelete\tZytSAdm5");
            if (FAILED(hr))
                TraceFormatted("<CUninstSvr::RemoveAdministration> Failed to Delete Admin Extension 0x%x on %s", hr,
                               server.GetString());
        }
        for (POSITION ps = sites.GetHeadPosition(), pv = siteServers.GetHeadPosition(); ps && pv;) {
            const CString site = sites.GetNext(ps), server = siteServers.GetNext(pv);
            if (CheckSiteForVnServers(m_ServerList, "ZytSAdm5", server, "")) continue;
            const struct {
                LPCSTR name, machine, trace;
            } regs[] = {
                {"ZytSAdm5", "i386", "<CUninstSvr::RemoveAdministration> HrRemoveAdminExtension failed  <0x%x> on site %s"},
                {"ZytSAdm5", "Alpha", "<CUninstSvr::RemoveAdministration> HrRemoveAdminExtension (alpha)failed  <0x%x> on site %s"},
                {"TRSKUAdm", "i386", "<CUninstSvr::RemoveAdministration> HrRemoveAdminExtension failed  <0x%x> on site %s"},
                {"TRSKUAdm", "Alpha", "<CUninstSvr::RemoveAdministration> HrRemoveAdminExtension (alpha)failed  <0x%x> on site %s"},
            };
            for (const auto& r : regs) {
                HRESULT hr = HrRemoveAdminExtension(server, site, r.name, r.machine);
                if (FAILED(hr)) TraceFormatted(r.trace, hr, site.GetString());
            }
        }
        return S_OK;
    } CVX_REMOVAL_CATCH("UninstSvr")
    return E_FAIL;
}

HRESULT CUninstSvr::RevokePrivileges()
{
    try {
        CDebugOut::Trace("CUninstSvr::RevokePrivileges");
        if (m_ServerList.IsEmpty() || !g_Server) return E_FAIL;
        const CString server = m_ServerList.GetHead();
        AVSess sess(server);
        SafeInterfacePtr<IMAPISession> session;
        const HRESULT hrLogon = sess.hrCreate(&session);
        if (FAILED(hrLogon)) {
            TraceFormatted("<CUninstSvr::RevokePrivileges> hrCreate on AVSess failed <%x>", hrLogon);
            return hrLogon;
        }
        if (g_Server->m_strServer.IsEmpty()) g_Server->m_strServer = server;
        const int n = GetListCount(CVX_UNINST_PERMISSIONS, CVX_UNINST_COUNT);
        // Each record on its own: one that cannot be read or changed leaves
        // the others to go on; an object is written only when its list changed.
        for (int i = 1; i <= n && i <= 64; ++i) {
            CString key, site, unit, account;
            key.Format(CVX_UNINST_SITE_N, i);
            ReadProfileString(CVX_UNINST_PERMISSIONS, key, site);
            key.Format(CVX_UNINST_ROLE_N, i);
            int role = 0;
            if (!ReadProfileInt(CVX_UNINST_PERMISSIONS, key, role)) role = 0;
            key.Format(CVX_UNINST_UNIT_N, i);
            ReadProfileString(CVX_UNINST_PERMISSIONS, key, unit);
            key.Format(CVX_UNINST_ACCOUNT_N, i);
            ReadProfileString(CVX_UNINST_PERMISSIONS, key, account);
            if (site.IsEmpty() || unit.IsEmpty() || account.IsEmpty()) {
                TraceFormatted("<CUninstSvr::RevokePrivileges> record %d is incomplete; skipped", i);
                continue;
            }
            RestorePerms restore(sess.GetServerName(), account, DWORD(role));
            const HRESULT hr = g_Server->PerformPermsOnDAPIObjects(site, site, unit, restore);
            TraceFormatted("<CUninstSvr::RevokePrivileges> record %d on %s returned <%x>", i, site.GetString(), hr);
        }
        return hrLogon;
    } CVX_REMOVAL_CATCH("UninstSvr")
    return E_FAIL;
}
