// ConversionCvx45X's part in the installation: the 4.5 administration
// extension removed (the server's "ZytSAdm" object, the site's add-in
// registrations when no other server of the site still has the object, the
// files in the server's "Add-ins" share) and the agent's mailbox given the
// current names. No failure stops the installation: each is traced.
#include "Conversion.h"

#include "AVSess.h"
#include "ConfigTrace.h"
#include "DebugOut.h"
#include "SetupServer.h"
#include "UninstSvr.h"

#include <afxcoll.h>
#include <dapi.h>

#include "Edk.h"

namespace {

// Removes the old administration extension from the server's directory and share, and rewrites the
// agent's mailbox entry. The three public steps do not call one another; each needs m_pServer and
// returns E_POINTER without it. The two directory steps first read the site's names through
// SiteInfo, and the site-wide registrations go only when OtherSiteServerHolds finds no other user
// of them. The object name in this constant is also written out in the import text, the
// registration table and the share path, so a change has to be made in all of them.
const char kOldObject[] = "ZytSAdm";

// Owns the block DAPI allocates for the site and frees it at the end of the scope. Read may be
// called once per object: a second call would overwrite p and lose the first block.
struct SiteInfo {
    PDAPI_SITE_INFOA p = nullptr;
    ~SiteInfo() {
        if (p) DAPIFreeMemory(p);
    }
    bool Read(LPCSTR pszServer) {
        // DAPI reports failure by returning an event, which the caller must free, and success by
        // returning null. The block is checked too, so after TRUE p can be used without a test.
        PDAPI_EVENTA e = DAPIGetSiteInfoA(0, const_cast<LPSTR>(pszServer), &p);
        if (e) DAPIFreeMemory(e);
        return !e && p;
    }
};

// Whether a server of the site other than pszServer holds the object; a
// site whose servers cannot be listed may have one.
BOOL OtherSiteServerHolds(LPCSTR pszServer, const CString& strSiteDN, LPCSTR pszObject) {
    // The null entry ends the list of classes.
    LPCSTR classes[] = {"Computer", "Device", nullptr};
    LPSTR dns = nullptr, names = nullptr;
    CString base = strSiteDN + "/cn=Configuration/cn=Servers";
    if (HRESULT hr = HrEnumDirObjects(pszServer, base, kEdkExportSubtree | 0x8000, classes, &dns, &names); FAILED(hr)) {
        CFGTRACE("<ConversionCvx45X::RemoveAdministration> the site's servers could not be listed <0x%lx>",
                 static_cast<unsigned long>(hr));
        return TRUE;
    }
    BOOL found = FALSE;
    // Both lists are runs of zero-terminated texts closed by an empty one, such as "EX1", "EX2",
    // "". The two pointers step together, so a name belongs to the path at the same place, and the
    // walk stops at the end of the shorter list.
    for (LPCSTR dn = dns, name = names; dn && *dn && name && *name; dn += strlen(dn) + 1, name += strlen(name) + 1) {
        // The server being converted is left out, without regard to case; otherwise its own
        // object, if the deletion failed, would count as another user. The lookup itself goes
        // through pszServer, not through the server found.
        if (_stricmp(name, pszServer) != 0 && DirectoryObjectExists(pszServer, CString(dn) + "/cn=" + pszObject)) {
            found = TRUE;
            break;
        }
    }
    if (dns) GlobalFree(dns);
    if (names) GlobalFree(names);
    return found;
}

}  // namespace

// Deletes the server's own object first and then decides about the registrations shared by the
// site. Only a missing server object or unreadable site data gives a failure; errors in the
// deletions are traced and the result is still S_OK.
HRESULT ConversionCvx45X::RemoveAdministration() {
    if (!m_pServer) return E_POINTER;
    CString server = m_pServer->m_strServer;
    CDebugOut::Trace("<ConversionCvx45X::RemoveAdministration> START.");
    SiteInfo site;
    if (!site.Read(server)) {
        CDebugOut::Trace("<ConversionCvx45X::RemoveAdministration> GetSiteInfo failed");
        return E_FAIL;
    }
    // The import takes a header row and a value row with tabs between the columns, here Obj-Class,
    // Mode and Common-Name. The Delete mode removes the named object below the server's own path.
    HRESULT hr = AVSess::hrMyEDKImportObject(server, site.p->pszServerDN, "Obj-Class\tMode\tCommon-Name",
                                             "Exchange-Admin-Service\tDelete\tZytSAdm");
    if (FAILED(hr))
        CFGTRACE("<ConversionCvx45X::RemoveAdministration> Failed to Delete Admin Extension 0x%lx on %s",
              static_cast<unsigned long>(hr), static_cast<LPCSTR>(server));
    CString siteDN = site.p->pszSiteDN ? site.p->pszSiteDN : "";
    if (!OtherSiteServerHolds(server, siteDN, kOldObject)) {
        const struct {
            LPCSTR name, machine;
        } regs[] = {{"ZytSAdm", "i386"}, {"ZytSAdm", "Alpha"}, {"TRSKUAdm", "i386"}, {"TRSKUAdm", "Alpha"}};
        // The four registrations are independent: when one cannot be removed, the others are still
        // tried.
        for (const auto& r : regs) {
            hr = HrRemoveAdminExtension(server, siteDN, r.name, r.machine);
            if (FAILED(hr))
                CFGTRACE(strcmp(r.machine, "i386") == 0
                          ? "<ConversionCvx45X::RemoveAdministration> HrRemoveAdminExtension failed  <0x%lx> on site %s"
                          : "<ConversionCvx45X::RemoveAdministration> HrRemoveAdminExtension (alpha)failed  <0x%lx> on site %s",
                      static_cast<unsigned long>(hr), static_cast<LPCSTR>(siteDN));
        }
    }
    CDebugOut::Trace("<ConversionCvx45X::RemoveAdministration> END.");
    return S_OK;
}

// Works through the share "\\server\Add-ins\ZytSAdm", first emptying the two machine folders, then
// removing them. Errors are traced file by file, and S_OK is returned even when something is left
// behind.
HRESULT ConversionCvx45X::RemoveFilesFromServer() {
    if (!m_pServer) return E_POINTER;
    CDebugOut::Trace("<ConversionCvx45X::RemoveFilesFromServer> START.");
    CString root = "\\\\" + m_pServer->m_strServer + "\\Add-ins\\ZytSAdm";
    for (LPCSTR machine : {"\\i386\\", "\\alpha\\"}) {
        CString folder = root + machine;
        WIN32_FIND_DATAA fd{};
        HANDLE h = FindFirstFileA(folder + "*.*", &fd);
        if (h == INVALID_HANDLE_VALUE) {
            CFGTRACE("<ConversionCvx45X::RemoveFilesFromServer> FindFirstFile %s*.* failed <%lu>",
                  static_cast<LPCSTR>(folder), GetLastError());
            // A missing machine folder does not end the work; the other one is still emptied.
            continue;
        }
        do {
            // Skips "." and ".." and also real subfolders. Such a subfolder stays, and the removal
            // of its parent below then fails and is traced.
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            CString file = folder + fd.cFileName;
            // A read-only file is deleted too.
            if (!SetFileAttributesA(file, FILE_ATTRIBUTE_NORMAL))
                CFGTRACE("<ConversionCvx45X::RemoveFilesFromServer> SetFileAttributes %s failed <%lu>",
                      static_cast<LPCSTR>(file), GetLastError());
            if (!DeleteFileA(file))
                CFGTRACE("<ConversionCvx45X::RemoveFilesFromServer> DeleteFile %s failed <%lu>", static_cast<LPCSTR>(file),
                      GetLastError());
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    // The root comes last, because RemoveDirectoryA takes only an empty folder and the two machine
    // folders lie in it.
    for (CString dir : {root + "\\i386", root + "\\alpha", root})
        if (!RemoveDirectoryA(dir))
            CFGTRACE("<ConversionCvx45X::RemoveFilesFromServer> RemoveDirectory %s failed <%lu>", static_cast<LPCSTR>(dir),
                  GetLastError());
    CDebugOut::Trace("<ConversionCvx45X::RemoveFilesFromServer> END.");
    return S_OK;
}

// Changes the existing mailbox agent entry in the first recipients container of the site.
// Unreadable site data gives S_OK here, unlike in RemoveAdministration, while a failed container
// list or import returns its error code.
HRESULT ConversionCvx45X::AdjustMailboxAgent() {
    if (!m_pServer) return E_POINTER;
    CString server = m_pServer->m_strServer;
    CDebugOut::Trace("<ConversionCvx45X::AdjustMailboxAgent> START.");
    SiteInfo site;
    if (!site.Read(server)) {
        CDebugOut::Trace("<ConversionCvx45X::AdjustMailboxAgent> GetSiteInfo failed");
        return S_OK;
    }
    LPSTR list = nullptr;
    HRESULT hr = HrEnumContainers(server, site.p->pszSiteDN, TRUE, &list);
    if (FAILED(hr)) {
        CFGTRACE("<ConversionCvx45X::AdjustMailboxAgent> HrEnumContainers failed with error 0x%lx",
              static_cast<unsigned long>(hr));
        CDebugOut::Trace("<ConversionCvx45X::AdjustMailboxAgent> END.");
        return hr;
    }
    // The container is copied into a CString of its own before the list it was taken from is
    // freed.
    const CString container = FirstRecipientsContainer(list);
    if (list) GlobalFree(list);
    // For site "HQ" and server "EX1" the name is "ZYTHQEX1"; a site without a name contributes
    // nothing.
    CString name = CString("ZYT") + (site.p->pszSite ? site.p->pszSite : "") + server, display, values;
    display.Format("Corvane for Exchange (%s)", static_cast<LPCSTR>(server));
    // Nine values in the order of the nine column names in the import below. The name appears
    // three times, for Common-Name and for the two Extension-Name columns; the 0 is the
    // Delivery-Mechanism and the 1 is Hide-From-Address-Book. A column added in one text needs its
    // value in the other.
    values.Format("Mailbox-Agent\tModify\t%s\t%s\t%s\t0\t%s\t%s\t1", static_cast<LPCSTR>(name),
                  static_cast<LPCSTR>(name), static_cast<LPCSTR>(display), static_cast<LPCSTR>(server),
                  static_cast<LPCSTR>(name));
    hr = AVSess::hrMyEDKImportObject(server, container,
                                     "Obj-Class\tMode\tCommon-Name\tExtension-Name\tDisplay-Name\tDelivery-Mechanism\t"
                                     "Home-Server\tExtension-Name\tHide-From-Address-Book",
                                     values);
    if (FAILED(hr))
        CFGTRACE("<ConversionCvx45X::AdjustMailboxAgent> hrEDKImportObject failed <%lx>", static_cast<unsigned long>(hr));
    CDebugOut::Trace("<ConversionCvx45X::AdjustMailboxAgent> END.");
    return hr;
}
