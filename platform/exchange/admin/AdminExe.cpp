// admin.exe, the Exchange Administrator stand-in: opens the property sheet
// of a server's extension object with the pages of one extension DLL, and
// serves the extension's blob calls from the object's "Extension-Data" in
// the directory (dapi.dll). One thread: the sheet, the pages and every host
// call run on it.
//
//   admin.exe [/s SERVER] [/addin DLL] [/object NAME] [/readonly] [/mailbox ALIAS]
//             [/ready EVENT] [/failread BLOB] [/failwrite BLOB]
//
// Without /addin the extension is the one the site registers for the object:
// the "Admin-Extension-Dll" of "<Extension-Name>:i386" in the site's Add-Ins
// container, in the server's share "\\SERVER\Add-ins\<Extension-Name>\i386".
// /readonly opens the sheet as a user without rights to the object (every
// write refused). /mailbox logs the Administrator on to MAPI as that mailbox
// (the pages' address book). Test mode: /ready names an event set once the
// sheet is up; /failread and /failwrite make the host's read or write of
// that blob fail.
//   1. command line and directory object
//   2. host calls
//   3. the sheet and its Apply
#include "AdminBlobs.h"
#include "AdminHost.h"
#include "ExchangeNames.h"
#include "MailboxLogon.h"

#include <dapi.h>

#include <commctrl.h>
#include <mapix.h>
#include <mapiutil.h>
#include <prsht.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- 1. command line and directory object

struct Options {
    std::string server;
    std::string addin;
    std::string object = "ZytSAdm5";  // the extension object below the server
    std::string mailbox;
    std::string readyEvent;
    std::u16string failRead, failWrite;
    bool readOnly = false;
};

Options g_opt;
std::string g_dn;           // the extension object's distinguished name
std::wstring g_dnWide, g_nameWide;
std::vector<adminhost::Blob> g_values;  // the object's blobs as last read
std::string g_class;        // the object's class, given back on writes
std::string g_siteDN;

void Log(const char* fmt, const std::string& a = {}, unsigned long n = 0) {
    std::fprintf(stderr, fmt, a.c_str(), n);
    std::fputc('\n', stderr);
}

std::u16string Wide16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

bool ParseCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        for (auto& c : a) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        auto next = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "/s" || a == "-s") {
            if (!next(g_opt.server)) return false;
        } else if (a == "/addin") {
            if (!next(g_opt.addin)) return false;
        } else if (a == "/object") {
            if (!next(g_opt.object)) return false;
        } else if (a == "/mailbox") {
            if (!next(g_opt.mailbox)) return false;
        } else if (a == "/ready") {
            if (!next(g_opt.readyEvent)) return false;
        } else if (a == "/failread") {
            if (!next(v)) return false;
            g_opt.failRead = Wide16(v);
        } else if (a == "/failwrite") {
            if (!next(v)) return false;
            g_opt.failWrite = Wide16(v);
        } else if (a == "/readonly") {
            g_opt.readOnly = true;
        } else {
            return false;
        }
    }
    return true;
}

std::string ComputerName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD n = sizeof name;
    GetComputerNameA(name, &n);
    return name;
}

struct Session {
    DAPI_HANDLE h = nullptr;
    Session() {
        DAPI_PARMSA p{};
        p.dwDAPISignature = DAPI_SIGNATURE;
        p.pszDSAName = const_cast<LPSTR>(g_opt.server.c_str());
        if (PDAPI_EVENTA e = DAPIStartA(&h, &p)) {
            Log("admin: no directory session (%s%lx)", "", e->dwDAPIError);
            DAPIFreeMemory(e);
            if (h) DAPIEnd(&h);
            h = nullptr;
        }
    }
    ~Session() {
        if (h) DAPIEnd(&h);
    }
};

ATT_VALUE TextValue(const char* s) {
    ATT_VALUE v{};
    v.DapiType = DAPI_STRING8;
    v.Value.pszA = const_cast<LPSTR>(s);
    v.size = static_cast<UINT>(strlen(s));
    return v;
}

// Reads the object's class and blobs into g_class and g_values.
bool ReadObject() {
    Session s;
    if (!s.h) return false;
    ATT_VALUE names[2] = {TextValue("Object-Class"), TextValue("Extension-Data")};
    DAPI_ENTRY entry{2, VALUE_ARRAY, names};
    PDAPI_ENTRY values = nullptr, attrs = nullptr;
    PDAPI_EVENTA e = DAPIReadA(s.h, 0, const_cast<LPSTR>(g_dn.c_str()), &entry, &values, &attrs);
    bool ok = e == nullptr && values && values->unAttributes >= 2;
    if (e) {
        Log("admin: reading %s failed (%lx)", g_dn, e->dwDAPIError);
        DAPIFreeMemory(e);
    }
    if (ok) {
        g_values.clear();
        const ATT_VALUE& c = values->rgEntryValues[0];
        if (c.DapiType == DAPI_STRING8 && c.Value.pszA) g_class = c.Value.pszA;
        for (const ATT_VALUE* v = &values->rgEntryValues[1]; v; v = v->pNextValue)
            if (v->DapiType == DAPI_BINARY && v->Value.lpBinary)
                g_values.emplace_back(v->Value.lpBinary, v->Value.lpBinary + v->size);
    }
    if (values) DAPIFreeMemory(values);
    if (attrs) DAPIFreeMemory(attrs);
    return ok;
}

// The first text value of an attribute of an object; empty when there is none.
std::string ReadText(const std::string& dn, const char* attribute) {
    Session s;
    if (!s.h) return {};
    ATT_VALUE name = TextValue(attribute);
    DAPI_ENTRY entry{1, VALUE_ARRAY, &name};
    PDAPI_ENTRY values = nullptr, attrs = nullptr;
    std::string out;
    PDAPI_EVENTA e = DAPIReadA(s.h, 0, const_cast<LPSTR>(dn.c_str()), &entry, &values, &attrs);
    if (!e && values && values->unAttributes && values->rgEntryValues[0].DapiType == DAPI_STRING8 &&
        values->rgEntryValues[0].Value.pszA)
        out = values->rgEntryValues[0].Value.pszA;
    if (e) DAPIFreeMemory(e);
    if (values) DAPIFreeMemory(values);
    if (attrs) DAPIFreeMemory(attrs);
    return out;
}

// The extension library the site registers for the object (see the top).
std::string RegisteredExtension() {
    std::string name = ReadText(g_dn, "Extension-Name");
    if (name.empty()) name = g_opt.object;
    std::string dll = ReadText(g_siteDN + "/cn=Configuration/cn=Add-Ins/cn=" + name + ":i386", "Admin-Extension-Dll");
    if (dll.empty()) {
        Log("admin: no extension registered for %s", name);
        return {};
    }
    return "\\\\" + g_opt.server + "\\Add-ins\\" + name + "\\i386\\" + dll;
}

// Writes g_values back as the object's whole "Extension-Data".
bool WriteObject() {
    Session s;
    if (!s.h) return false;
    std::vector<ATT_VALUE> blobs(g_values.size());
    for (size_t i = 0; i < g_values.size(); ++i) {
        blobs[i].DapiType = DAPI_BINARY;
        blobs[i].Value.lpBinary = g_values[i].data();
        blobs[i].size = static_cast<UINT>(g_values[i].size());
        blobs[i].pNextValue = i + 1 < blobs.size() ? &blobs[i + 1] : nullptr;
    }
    ATT_VALUE names[3] = {TextValue("Obj-Dist-Name"), TextValue("Object-Class"), TextValue("Extension-Data")};
    ATT_VALUE vals[3] = {TextValue(g_dn.c_str()), TextValue(g_class.c_str()), {}};
    if (!blobs.empty()) vals[2] = blobs[0];  // an empty list: DAPI_NO_VALUE removes the attribute
    DAPI_ENTRY n{3, VALUE_ARRAY, names}, v{3, VALUE_ARRAY, vals};
    PDAPI_EVENTA e = DAPIWriteA(s.h, DAPI_WRITE_MODIFY_ALLOWED, &n, &v, nullptr, nullptr, nullptr);
    if (e) {
        Log("admin: writing %s failed (%lx)", g_dn, e->dwDAPIError);
        DAPIFreeMemory(e);
        return false;
    }
    return true;
}

// ---- 2. host calls

const adminhost::Blob* FindValue(LPCWSTR pszName) {
    if (!pszName) return nullptr;
    std::u16string name(reinterpret_cast<const char16_t*>(pszName));
    int at = adminhost::FindBlob(g_values, name);
    return at < 0 ? nullptr : &g_values[static_cast<size_t>(at)];
}

bool Fails(const std::u16string& which, LPCWSTR pszName) {
    return !which.empty() && pszName && which == reinterpret_cast<const char16_t*>(pszName);
}

DWORD WINAPI HostBlobSize(HWND, LPCWSTR pszName, ULONG* pcb) {
    if (!pszName || !pcb) return ADMIN_E_BAD_BLOB;
    if (Fails(g_opt.failRead, pszName)) return ADMIN_E_FAILED;
    if (!ReadObject()) return ADMIN_E_FAILED;
    const adminhost::Blob* b = FindValue(pszName);
    if (!b) return ADMIN_E_NO_BLOB;
    *pcb = static_cast<ULONG>(b->size());
    return ADMIN_S_OK;
}

DWORD WINAPI HostReadBlob(HWND, LPCWSTR pszName, BYTE* pBuffer, ULONG cb) {
    if (!pszName || !pBuffer) return ADMIN_E_BAD_BLOB;
    if (Fails(g_opt.failRead, pszName)) return ADMIN_E_FAILED;
    const adminhost::Blob* b = FindValue(pszName);
    if (!b) return ADMIN_E_NO_BLOB;
    if (cb < b->size()) return ADMIN_E_BAD_BLOB;
    memcpy(pBuffer, b->data(), b->size());
    return ADMIN_S_OK;
}

DWORD WINAPI HostWriteBlob(HWND, const BYTE* pBlob, ULONG cb, DWORD dwFlags) {
    if (!pBlob || !cb) return ADMIN_E_BAD_BLOB;
    if (g_opt.readOnly) return ADMIN_E_READ_ONLY;
    std::span<const uint8_t> blob(pBlob, cb);
    auto name = adminhost::BlobName(blob);
    if (!name) return ADMIN_E_BAD_BLOB;
    if (!g_opt.failWrite.empty() && *name == g_opt.failWrite) return ADMIN_E_FAILED;
    if (!ReadObject()) return ADMIN_E_FAILED;
    switch (adminhost::PutBlob(g_values, blob, (dwFlags & ADMIN_WRITE_CREATE) != 0)) {
    case adminhost::PutResult::missing: return ADMIN_E_NO_BLOB;
    case adminhost::PutResult::unnamed: return ADMIN_E_BAD_BLOB;
    default: break;
    }
    return WriteObject() ? ADMIN_S_OK : ADMIN_E_FAILED;
}

DWORD WINAPI HostDataChanged(HWND hPage) {
    HWND hSheet = GetParent(hPage);
    if (hSheet) PropSheet_Changed(hSheet, hPage);
    return 0;
}

DWORD WINAPI HostObjectIcon(HWND hPage, int nControl) {
    HWND h = GetDlgItem(hPage, nControl);
    if (!h) return 1;
    SendMessageW(h, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION))), 0);
    return 0;
}

DWORD WINAPI HostObjectName(HWND hPage, int nControl) {
    HWND h = GetDlgItem(hPage, nControl);
    if (!h) return 1;
    SetWindowTextW(h, g_nameWide.c_str());
    return 0;
}

ADMIN_HOSTTABLE g_host = {HostBlobSize, HostReadBlob, HostWriteBlob, nullptr, nullptr, HostDataChanged,
                          HostObjectIcon, HostObjectName, {}};

// The Administrator's MAPI session as a mailbox of the site.
IMAPISession* LogOnMailbox(const std::string& alias, const std::string& siteDN) {
    if (FAILED(MAPIInitialize(nullptr))) return nullptr;
    IMAPISession* session = nullptr;
    HRESULT hr = exchange::LogOnMailboxProfile("Administrator " + std::to_string(GetTickCount()),
                                               siteDN + "/cn=Recipients/cn=" + alias, g_opt.server, &session);
    if (FAILED(hr)) Log("admin: MAPI logon as %s failed (%lx)", alias, static_cast<unsigned long>(hr));
    return SUCCEEDED(hr) ? session : nullptr;
}

// ---- 3. the sheet and its Apply

ADMIN_EXTENSIONTABLE* g_ext = nullptr;
std::vector<ADMIN_SHEETRECORD> g_pages;
HWND g_sheet = nullptr;
const wchar_t kProcProp[] = L"CvxAdminPageProc";

// Apply and OK: every page saves its controls (a refusal keeps the sheet
// open on that page), then every page commits. Run once per Apply, when
// the notification reaches the first page that has a window.
LRESULT ApplyRound() {
    std::vector<HWND> pages;
    for (size_t i = 0; i < g_pages.size(); ++i)
        pages.push_back(PropSheet_IndexToHwnd(g_sheet, static_cast<int>(i)));
    for (size_t i = 0; i < pages.size(); ++i) {
        if (!pages[i] || !g_ext->pfnSave) continue;
        if (!g_ext->pfnSave(pages[i])) {
            PropSheet_SetCurSel(g_sheet, nullptr, static_cast<int>(i));
            return PSNRET_INVALID_NOCHANGEPAGE;
        }
    }
    for (HWND h : pages)
        if (h && g_ext->pfnCommit) g_ext->pfnCommit(h);
    for (HWND h : pages)
        if (h) PropSheet_UnChanged(g_sheet, h);
    return PSNRET_NOERROR;
}

HWND FirstPageWindow() {
    for (size_t i = 0; i < g_pages.size(); ++i)
        if (HWND h = PropSheet_IndexToHwnd(g_sheet, static_cast<int>(i))) return h;
    return nullptr;
}

// Each page's dialog procedure: the host's Apply and help, everything else
// to the extension's procedure of that page.
INT_PTR CALLBACK HostPageProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    auto proc = reinterpret_cast<DLGPROC>(GetPropW(hWnd, kProcProp));
    if (nMsg == WM_INITDIALOG) {
        auto* psp = reinterpret_cast<PROPSHEETPAGEW*>(lParam);
        for (const auto& r : g_pages)
            if (r.lParam == psp->lParam) proc = r.pfnDlgProc;
        SetPropW(hWnd, kProcProp, reinterpret_cast<HANDLE>(proc));
    } else if (nMsg == WM_NOTIFY && lParam) {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        if (hdr->code == PSN_APPLY) {
            LRESULT r = hWnd == FirstPageWindow() ? ApplyRound() : PSNRET_NOERROR;
            SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, r);
            return TRUE;
        }
        if (hdr->code == PSN_HELP) {
            if (g_ext->pfnHasHelp && g_ext->pfnHasHelp(hWnd) && g_ext->pfnHelp) g_ext->pfnHelp(hWnd);
            return TRUE;
        }
    } else if (nMsg == WM_NCDESTROY) {
        RemovePropW(hWnd, kProcProp);
    }
    return proc ? proc(hWnd, nMsg, wParam, lParam) : FALSE;
}

int RunSheet(IMAPISession* pSession) {
    std::string path = g_opt.addin;
    if (path.empty()) path = RegisteredExtension();
    HMODULE hExt = LoadLibraryA(path.c_str());
    if (!hExt) {
        Log("admin: cannot load %s (%lu)", path, GetLastError());
        return 2;
    }
    auto init = reinterpret_cast<ADMIN_PFN_INITIALIZE>(GetProcAddress(hExt, ADMIN_INITIALIZE_NAME));
    ADMIN_HOSTBLOCK block{pSession, nullptr, nullptr};
    if (!init || !init(&block, &g_host, &g_ext) || !g_ext || !g_ext->pfnInitSheet) {
        Log("admin: %s did not initialise", path);
        return 3;
    }
    ADMIN_OBJECTINFO info{};
    info.cbSize = sizeof info;
    info.pszObjectDN = g_dnWide.data();
    info.pszObjectName = g_nameWide.data();
    info.dwLanguage = GetUserDefaultLangID();
    ADMIN_SHEETRECORD* recs = nullptr;
    ULONG count = 0;
    LONG_PTR context = 0;
    if (!g_ext->pfnInitSheet(&info, g_opt.readOnly ? ADMIN_SHEET_READONLY : 0, &recs, &count, &context) || !recs ||
        !count) {
        Log("admin: the extension gave no pages");
        return 4;
    }
    g_pages.assign(recs, recs + count);
    std::vector<PROPSHEETPAGEW> psp(count);
    for (ULONG i = 0; i < count; ++i) {
        psp[i].dwSize = sizeof(PROPSHEETPAGEW);
        psp[i].dwFlags = PSP_USETITLE | PSP_HASHELP;
        psp[i].hInstance = recs[i].hTemplateModule;
        psp[i].pszTemplate = MAKEINTRESOURCEW(recs[i].dwTemplateId);
        psp[i].pszTitle = MAKEINTRESOURCEW(recs[i].dwTitleId);
        psp[i].pfnDlgProc = HostPageProc;
        psp[i].lParam = recs[i].lParam;
    }
    std::wstring caption = Wide(g_opt.server) + L" Properties";
    PROPSHEETHEADERW psh{};
    psh.dwSize = sizeof psh;
    psh.dwFlags = PSH_PROPSHEETPAGE | PSH_MODELESS | PSH_HASHELP;
    psh.pszCaption = caption.c_str();
    psh.nPages = count;
    psh.ppsp = psp.data();
    g_sheet = reinterpret_cast<HWND>(PropertySheetW(&psh));
    if (!g_sheet) {
        Log("admin: the sheet could not be made (%lu)", "", GetLastError());
        return 5;
    }
    ShowWindow(g_sheet, SW_SHOW);
    if (!g_opt.readyEvent.empty())
        if (HANDLE h = OpenEventA(EVENT_MODIFY_STATE, FALSE, g_opt.readyEvent.c_str())) {
            SetEvent(h);
            CloseHandle(h);
        }
    MSG msg;
    while (PropSheet_GetCurrentPageHwnd(g_sheet) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!PropSheet_IsDialogMessage(g_sheet, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    DestroyWindow(g_sheet);
    g_sheet = nullptr;
    if (g_ext->pfnFreeSheet) g_ext->pfnFreeSheet();
    FreeLibrary(hExt);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!ParseCommandLine(argc, argv)) {
        std::fprintf(stderr,
                     "usage: admin.exe [/s SERVER] [/addin DLL] [/object NAME] [/readonly] [/mailbox ALIAS]\n"
                     "                 [/ready EVENT] [/failread BLOB] [/failwrite BLOB]\n");
        return 1;
    }
    if (g_opt.server.empty()) g_opt.server = ComputerName();
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);

    PDAPI_SITE_INFOA site = nullptr;
    if (PDAPI_EVENTA e = DAPIGetSiteInfoA(0, const_cast<LPSTR>(g_opt.server.c_str()), &site)) {
        Log("admin: server %s is not reachable (%lx)", g_opt.server, e->dwDAPIError);
        DAPIFreeMemory(e);
        return 6;
    }
    std::string siteDN = site && site->pszSiteDN ? site->pszSiteDN : "";
    if (site) DAPIFreeMemory(site);
    g_siteDN = siteDN;
    g_dn = siteDN + "/cn=Configuration/cn=Servers/cn=" + g_opt.server + "/cn=" + g_opt.object;
    g_dnWide = Wide(g_dn);
    g_nameWide = Wide(g_opt.server);
    if (!ReadObject()) {
        Log("admin: no object %s", g_dn);
        return 7;
    }
    IMAPISession* session = g_opt.mailbox.empty() ? nullptr : LogOnMailbox(g_opt.mailbox, siteDN);
    int rc = RunSheet(session);
    if (session) {
        session->Logoff(0, 0, 0);
        session->Release();
        MAPIUninitialize();
    }
    return rc;
}
