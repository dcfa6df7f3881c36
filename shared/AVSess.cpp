// AVSess: the agent's session (see AVSess.h).
//   1. construction: administrator defaults, MAPI, site information,
//      container, directory session
//   2. the agent object: probe (a read), creation by a one-object import
//   3. the temporary profile and MAPISVC.INF, logon, clean-up
#include "AVSess.h"

#include "ConfigTrace.h"
#include "DapiError.h"
#include "MapiInit.h"
#include "ProductKey.h"
#include "RegWrite.h"
#include "SystemLogging.h"

#include <dapi.h>
#include <edkmdb.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

namespace {

const char kModule[] = "AVSess";
// Used both in the import line that creates the agent and in the probe that looks for it, so the
// two stay in step.
const char kAgentClass[] = "Mailbox-Agent";
const char kServiceDisplay[] = "Exchange Access for Torvane Anti-Virus";

constexpr DWORD kEvMapiInit = 0xC0000406, kEvSiteInfo = 0xC00003F2, kEvDapiStart = 0xC00003EB,
                kEvNoDapi = 0xC0000403, kEvNoContainer = 0xC0000401, kEvNoAgent = 0xC0000405,
                kEvProfile = 0xC0000404, kEvLogon = 0xC00003EC, kEvAgentCreate = 0xC0000402;

// Packs a positive Win32 code into the 0x8007xxxx range: 5 becomes 0x80070005. Zero and values
// that are already negative pass through unchanged. Zero therefore comes out as S_OK, which is why
// callers on a failure path substitute an error of their own when GetLastError returns 0.
HRESULT FromWin32(DWORD err) { return static_cast<LONG>(err) > 0 ? HRESULT(0x80070000 | (err & 0xFFFF)) : HRESULT(err); }

// The program's own string resource, or its English text.
CString Resource(UINT id, LPCSTR english) {
    char buf[256];
    HINSTANCE h = AfxGetResourceHandle();
    // LoadStringA returns 0 when the string is absent, and then the English text is used. A longer
    // resource is cut to 255 characters plus the terminator.
    if (h && LoadStringA(h, id, buf, sizeof buf) > 0) return buf;
    return english;
}

// Names that go into the tab-separated import line must not end a field or
// a line, or start a quote or a multi-value.
bool SafeImportText(const CString& s) { return s.FindOneOf("\t\r\n\"%") < 0; }

// The value borrows s and copies nothing, so the string must outlive the DAPI call that uses it.
// The size leaves out the terminator: "Obj-Class" gives 9.
ATT_VALUE Text(LPCSTR s) {
    ATT_VALUE v{};
    v.DapiType = DAPI_STRING8;
    v.Value.pszA = const_cast<LPSTR>(s);
    v.size = UINT(strlen(s));
    return v;
}

}  // namespace

namespace {
// The private folder, removed when the module unloads (it is empty then:
// every file in it is deleted right after its use).
struct PrivateFolder {
    CString path;
    ~PrivateFolder() {
        if (!path.IsEmpty()) RemoveDirectoryA(path);
    }
};
}  // namespace

// Creates the folder on the first call and gives the same path to later callers, ending in a
// backslash. If no folder could be made the result is empty, and stays empty for the life of the
// module because call_once does not run the lambda again.
CString CvxPrivateTempFolder() {
    static PrivateFolder made;
    static CString& folder = made.path;
    static std::once_flag once;
    std::call_once(once, [] {
        char temp[MAX_PATH];
        if (!GetTempPathA(MAX_PATH, temp)) return;
        for (unsigned n = 0; n < 1000; ++n) {
            CString f;
            f.Format("%sCVX%lu.%u", temp, GetCurrentProcessId(), n);
            // A folder this process made itself: nobody else's files are in it.
            if (CreateDirectoryA(f, nullptr)) {
                // Set only after the folder exists, so a non-empty path also tells the destructor
                // that there is something to remove.
                folder = f + "\\";
                return;
            }
        }
    });
    return folder;
}

namespace {
// A new file name in the private folder that no file has yet.
bool NewTempName(LPCSTR prefix, CString& out) {
    // Shared by all threads and both prefixes. InterlockedIncrement gives each attempt its own
    // number, so two threads cannot be handed the same name. The number is written in hex: the
    // tenth attempt with prefix HRX ends in HRXa.tmp.
    static LONG counter = 0;
    CString folder = CvxPrivateTempFolder();
    if (folder.IsEmpty()) return false;
    for (int i = 0; i < 100; ++i) {
        out.Format("%s%s%lx.tmp", static_cast<LPCSTR>(folder), prefix, static_cast<unsigned long>(InterlockedIncrement(&counter)));
        // This checks the name but does not create the file; the caller or the batch export does
        // that. A name already taken costs one of the 100 attempts.
        if (GetFileAttributesA(out) == INVALID_FILE_ATTRIBUTES) return true;
    }
    return false;
}

// The event's details are not looked at here: HrFindDirectoryContainers judges the export by the
// file it leaves behind.
BOOL CALLBACK ExportErrorGoesOn(LPVOID, PDAPI_EVENTA) { return TRUE; }
}  // namespace

// ---- 1. construction

BOOL AVSess::s_bInteractive = FALSE;

// Builds a name from day, month, year, time to the millisecond and an object number. For 2 March
// 2001, 14:05:09.007 and object 42 the part after the prefix is 02/03/2001:14050900700000042. The
// modulo keeps the last field at exactly eight digits.
CString AVSess::ProfileNameFor(const SYSTEMTIME& st, unsigned nObject) {
    CString name;
    name.Format(CVX_AGENT_PROFILE_PREFIX "%02d/%02d/%04d:%02d%02d%02d%03d%08u", st.wDay, st.wMonth, st.wYear, st.wHour,
                st.wMinute, st.wSecond, st.wMilliseconds, nObject % 100000000u);
    return name;
}

// Exports the containers below pszBasePoint to a temporary file and turns it into a list of
// distinguished names, each ended by a null, with one more null after the last. The caller owns
// the list and must release it with GlobalFree. On failure *ppList is null. An export without
// containers still gives S_OK, with a list whose first string is empty.
HRESULT HrFindDirectoryContainers(LPCSTR pszServer, LPCSTR pszBasePoint, BOOL bSubtree, LPSTR* ppList) {
    CFGTRACE("HrFindDirectoryContainers START");
    if (!ppList) return E_INVALIDARG;
    *ppList = nullptr;
    CString file;
    // The last error can be 0 here, and FromWin32 would turn that into success, so a path error
    // stands in for it.
    if (!NewTempName("HRX", file)) return FromWin32(GetLastError() ? GetLastError() : ERROR_PATH_NOT_FOUND);
    // The order matters: the class comes first and the distinguished name second, so that a row
    // reads "Container;" followed by the name, which is what the parsing loop looks for.
    ATT_VALUE names[2] = {Text("Obj-Class"), Text("Obj-Dist-Name")};
    DAPI_ENTRY attrs{2, VALUE_ARRAY, names};
    char container[] = "Container";
    LPSTR classes[2] = {container, nullptr};
    BEXPORT_PARMSA p{};
    p.dwDAPISignature = DAPI_SIGNATURE;
    // The two flag sets differ in one bit, 0x20000, which is set for a subtree search.
    p.dwFlags = bSubtree ? 0x28601 : 0x8601;
    p.pszExportFile = file.GetBuffer(0);
    p.pAttributes = &attrs;
    p.pszDSAName = const_cast<LPSTR>(pszServer);
    p.pszBasePoint = const_cast<LPSTR>(pszBasePoint);
    // This separator is also the last character of kTag below; change both together.
    p.chColSep = ';';
    p.chQuote = '"';
    p.chMVSep = '%';
    p.ErrorCallback.pfnErrorCallback = ExportErrorGoesOn;
    p.rgpszClasses = classes;
    BatchExportA(&p);  // a failed export shows as a missing or empty file

    HANDLE h = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // The file may exist even though it could not be opened, so deletion is tried here as
        // well.
        DeleteFileA(file);
        return E_FAIL;
    }
    DWORD size = GetFileSize(h, nullptr);
    // The extra byte leaves room for a terminator. An unknown size gives an empty vector and skips
    // the read; the resize below then leaves one null character, which parses as no containers.
    std::vector<char> text(size == INVALID_FILE_SIZE ? 0 : size + 1, 0);
    DWORD got = 0;
    if (size && size != INVALID_FILE_SIZE) ReadFile(h, text.data(), size, &got, nullptr);
    CloseHandle(h);
    DeleteFileA(file);
    // Cuts the text to what was really read, which can be less than the file size, and ends it for
    // strstr and strlen.
    text.resize(got + 1);
    text[got] = 0;
    // Large enough without counting first: each name written takes its length plus one null, while
    // its row took the same length plus the ten characters of the tag. GPTR zeroes the block.
    LPSTR block = static_cast<LPSTR>(GlobalAlloc(GPTR, got + 2));
    if (!block) return E_OUTOFMEMORY;
    LPSTR out = block;
    const char* s = text.data();
    static const char kTag[] = "Container;";
    // Text before the first tag, such as a line of column names, is skipped. The row
    // "Container;/o=Org/ou=Site/cn=Recipients" yields "/o=Org/ou=Site/cn=Recipients".
    for (const char* at = strstr(s, kTag); at; at = strstr(at, kTag)) {
        at += sizeof kTag - 1;
        const char* end = strstr(at, "\r\n");
        // The last row may lack a line end; its name then runs to the end of the text and the loop
        // stops.
        size_t n = end ? size_t(end - at) : strlen(at);
        memcpy(out, at, n);
        out += n;
        *out++ = 0;
        if (!end) break;
        at = end;
    }
    *out = 0;
    *ppList = block;
    CFGTRACE("HrFindDirectoryContainers END");
    return S_OK;
}

// Each step feeds the next: site information gives the directory's server name and the site DN,
// the container search needs both, and the agent's DN needs the container. A failed step is logged
// or traced and construction goes on, so the methods that need the directory test m_hDAPISession
// themselves.
AVSess::AVSess(CString strServer) {
    CFGTRACE("AVSess::AVSess START");
    try {
        // Set before anything can fail, because Log passes it on as the event source.
        m_strLogSource = Resource(10140, "Logging on to MAPI");
        // The Exchange Administrator's defaults, which the directory calls read.
        HKEY hKey = nullptr;
        const char kAdmin[] = CVX_ADMIN_COMMON_KEY;
        bool write = false;
        // A missing key is created and filled. If it can be neither opened nor created, hKey stays
        // null and nothing is written.
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kAdmin, 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS) {
            write = RegCreateKeyExA(HKEY_CURRENT_USER, kAdmin, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr) ==
                    ERROR_SUCCESS;
        } else {
            DWORD lang = 0, cb = sizeof lang;
            // An existing key is rewritten only when its stored language is one of these four:
            // 1041 becomes 1033, and both name formats are replaced with it. Any other language,
            // or no value at all, leaves the user's settings untouched.
            if (RegQueryValueExA(hKey, "AdminLangID", nullptr, nullptr, reinterpret_cast<BYTE*>(&lang), &cb) == ERROR_SUCCESS)
                write = lang == 1028 || lang == 1041 || lang == 1042 || lang == 2052;
        }
        if (write) {
            CRegWrites writes(hKey);
            writes.Dword("AdminLangID", 1033);
            writes.Text("ANGAutotextFormat", "%First%1Last");
            writes.Text("DNGAutotextFormat", "%First %Last");
            if (writes.Result() != ERROR_SUCCESS)
                CFGTRACE("AVSess::AVSess - RegSetValueEx %s failed <%lx>", writes.FailedName(),
                         static_cast<unsigned long>(writes.Result()));
        }
        if (hKey) RegCloseKey(hKey);

        HRESULT hr = CvxMapiInitialize(s_bInteractive ? CVX_MAPI_MULTITHREAD_NOTIFICATIONS
                                                      : CVX_MAPI_NT_SERVICE | CVX_MAPI_MULTITHREAD_NOTIFICATIONS);
        // Remembered so that the destructor calls CvxMapiUninitialize only when the initialization
        // succeeded.
        m_bMapi = SUCCEEDED(hr);
        if (FAILED(hr)) {
            CString data;
            data.Format("AVSess::AvSess - MAPIInitialize failed <%lx>", static_cast<unsigned long>(hr));
            Log(kEvMapiInit, data);
        }

        m_strServer = strServer;
        // Without a server name the local computer is used. If that cannot be read either, the
        // date and time stand in, such as 05/03/01:1420, so that the name is not empty.
        if (m_strServer.IsEmpty()) {
            char name[261] = {};
            // One less than the buffer, which leaves its last byte zero.
            DWORD n = 260;
            if (GetComputerNameA(name, &n))
                m_strServer = name;
            else
                m_strServer = CTime::GetCurrentTime().Format("%d/%m/%y:%H%M");
        }

        PDAPI_SITE_INFOA info = nullptr;
        // DAPI reports failure through a returned event and success through a null pointer. The
        // event belongs to the caller, so its text and code are used before DAPIFreeMemory
        // releases it.
        PDAPI_EVENTA e = DAPIGetSiteInfoA(0, m_strServer.GetBuffer(0), &info);
        if (e) {
            m_dapiError.Keep(e);
            CString text = m_dapiError.strText;
            CString data;
            data.Format("AVSess::AvSess - DAPIGetSiteInfo failed <%lx> - %s", e->dwDAPIError, static_cast<LPCSTR>(text));
            Log(kEvSiteInfo, data, text);
            DAPIFreeMemory(e);
            CFGTRACE("m_hDAPISession was %lx", static_cast<unsigned long>(reinterpret_cast<DWORD_PTR>(m_hDAPISession)));
        } else if (info) {
            // Kept until the destructor, since hrMyCreateMailboxAgentProfile reads the site DN
            // from it again.
            m_pSiteInfo = info;
            // The directory's own name for the server replaces the one passed in, and goes into
            // the alias, the display name and the later calls.
            if (info->pszDSA) m_strServer = info->pszDSA;
            m_strSiteDN = info->pszSiteDN ? info->pszSiteDN : "";
            // Site and server together keep agents of different servers apart: site PARIS and
            // server EX01 give ZYTPARISEX01.
            m_strAlias = CString("ZYT") + (info->pszSite ? info->pszSite : "") + m_strServer;
        }
        m_strAgentDisplayName.Format("Corvane for Exchange (%s)", static_cast<LPCSTR>(m_strServer));
        // The result is not needed here: on failure m_strContainer is empty, and hrZORazarExists
        // searches again before it creates an agent.
        CreateBrovikContainer();
        // With container /o=Org/ou=Paris/cn=Recipients and the alias above this gives
        // /o=Org/ou=Paris/cn=Recipients/cn=ZYTPARISEX01. hrZORazarExists builds the name the same
        // way, and the two must agree or the probe would look for a different object.
        m_strAgentDN = m_strContainer + "/cn=" + m_strAlias;
        m_strAgentDirName = m_strAgentDN;

        DAPI_PARMSA parms{};
        parms.dwDAPISignature = DAPI_SIGNATURE;
        parms.pszDSAName = m_strServer.GetBuffer(0);
        e = DAPIStartA(&m_hDAPISession, &parms);
        if (e) {
            m_dapiError.Keep(e);
            CString text = m_dapiError.strText;
            CString data;
            data.Format("AVSess::AvSess - DAPIStart failed <%lx> - %s", e->dwDAPIError, static_cast<LPCSTR>(text));
            Log(kEvDapiStart, data, text);
            DAPIFreeMemory(e);
            // A null handle is how the other methods recognise that there is no directory session.
            m_hDAPISession = nullptr;
            CFGTRACE("AVSess - handle = %lx", 0ul);
        }
    }
    CFG_CATCH_ALL(kModule, return)
    CFGTRACE("AVSess::AVSess END");
}

// The order matters. CleanupProfile calls MAPI and must run before CvxMapiUninitialize. It does
// work here when an earlier deletion failed and left the name in m_strProfile.
AVSess::~AVSess() {
    CFGTRACE("AVSess::~AVSess START");
    try {
        if (FAILED(CleanupProfile())) CFGTRACE("AVSess::~AVSess - failed to clean up profile");
        if (m_pSiteInfo) DAPIFreeMemory(m_pSiteInfo);
        m_pSiteInfo = nullptr;
        if (m_hDAPISession) DAPIEnd(&m_hDAPISession);
        m_hDAPISession = nullptr;
        if (m_bMapi) CvxMapiUninitialize();
        m_bMapi = false;
    }
    CFG_CATCH_ALL(kModule, return)
    CFGTRACE("AVSess::~AVSess END");
}

void AVSess::Log(DWORD dwEventId, LPCSTR pszData, LPCSTR pszInsert) {
    GeneralLogData items;
    // The insert is optional; without it the event is logged with an empty item list.
    if (pszInsert) items << pszInsert;
    CSystemLogging::glSysLog(kLogSystemFailure, 0, dwEventId, m_strLogSource, pszData, items);
}

// Returns what follows the first "/ou=" in the site DN, in its original case: /o=Org/ou=Paris
// gives Paris. A DN without that part is returned whole.
CString AVSess::GetSiteShortName() const {
    CString lower = m_strSiteDN;
    // Upper-cased for the search alone, so that "/ou=" matches in either case. The position found
    // is then applied to the original string.
    lower.MakeUpper();
    int at = lower.Find("/OU=");
    return at < 0 ? m_strSiteDN : m_strSiteDN.Mid(at + 4);
}

// Searches the directory and creates nothing there: the first container below the site whose DN
// does not contain "Configuration" goes into m_strContainer. The result is that of the search, so
// S_OK can come with an empty m_strContainer when no container qualifies.
HRESULT AVSess::CreateBrovikContainer() {
    CFGTRACE("AVSess::CreateBrovikContainer START");
    try {
        m_strContainer.Empty();
        LPSTR list = nullptr;
        HRESULT hr = HrFindDirectoryContainers(m_strServer, m_strSiteDN, TRUE, &list);
        if (SUCCEEDED(hr) && list) {
            // Steps from string to string; the empty string at the end of the list stops the loop.
            // The comparison with "Configuration" is case-sensitive.
            for (LPCSTR p = list; *p; p += strlen(p) + 1)
                if (!strstr(p, "Configuration")) {
                    m_strContainer = p;
                    break;
                }
        }
        if (list) GlobalFree(list);
        CFGTRACE("AVSess::CreateBrovikContainer END");
        return hr;
    }
    CFG_CATCH_ALL(kModule, return E_FAIL)
}

// ---- 2. the agent object

HRESULT AVSess::hrDirectoryObjectExists(CString strServer, CString strClass, CString strDirName) {
    // Has three outcomes that callers must tell apart: S_OK when the object exists with the wanted
    // class, S_FALSE when there is no such object, and E_FAIL when it has another class or the
    // read failed. S_FALSE passes SUCCEEDED, so test for it by value.
    CFGTRACE("AVSess::hrDirectoryObjectExists START");
    (void)strServer;
    try {
        // Without a session the answer is S_OK although nothing was read. hrZORazarExists tests
        // the session first and so does not take this for a found object.
        if (!m_hDAPISession) {
            CFGTRACE("AVSess::hrDirectoryObjectExists - No Dapi");
            return S_OK;
        }
        // A read: the probe must not create or change anything.
        ATT_VALUE name = Text("Obj-Class");
        DAPI_ENTRY names{1, VALUE_ARRAY, &name};
        PDAPI_ENTRY values = nullptr, attrs = nullptr;
        PDAPI_EVENTA e = DAPIReadA(m_hDAPISession, 0, strDirName.GetBuffer(0), &names, &values, &attrs);
        HRESULT hr = S_OK;
        if (e) {
            // This one error means that creation may be tried. Any other error says nothing about
            // whether the object exists, so it must not lead to an import.
            if (e->dwDAPIError == DAPI_E_NO_OBJECT) {
                CFGTRACE("AVSess::hrDirectoryObjectExists - No Object");
                hr = S_FALSE;
            } else {
                hr = E_FAIL;
            }
            DAPIFreeMemory(e);
        } else {
            // Guards against a read that succeeds without returning an attribute; that counts as a
            // different class.
            const ATT_VALUE* v = values && values->unAttributes ? values->rgEntryValues : nullptr;
            if (!v || v->DapiType != DAPI_STRING8 || !v->Value.pszA || _stricmp(v->Value.pszA, strClass) != 0) {
                CFGTRACE("AVSess::hrDirectoryObjectExists - exists as different class");
                hr = E_FAIL;
            }
        }
        // Both blocks come from DAPI and are released here on success and failure alike.
        if (values) DAPIFreeMemory(values);
        if (attrs) DAPIFreeMemory(attrs);
        CFGTRACE("AVSess::hrDirectoryObjectExists END");
        return hr;
    }
    CFG_CATCH_ALL(kModule, return E_FAIL)
}

// Writes the header and one line of values to a temporary file, imports it and deletes it. The two
// strings must have the same columns in the same order, separated by tabs.
HRESULT AVSess::hrMyEDKImportObject(LPCSTR pszServer, LPCSTR pszBasePoint, LPCSTR pszHeader, LPCSTR pszValues) {
    CFGTRACE("AVSess::hrMyEDKImportObject START");
    CString file;
    try {
        if (!NewTempName("EXCH", file)) {
            CFGTRACE("AVSess::hrMyEDKImportObject - GetTempFileName failed <%lu>", GetLastError());
            return FromWin32(GetLastError() ? GetLastError() : ERROR_PATH_NOT_FOUND);
        }
        // Created new, shared with nobody.
        HANDLE h = CreateFileA(file, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD err = GetLastError();
            CFGTRACE("AVSess::hrMyEDKImportObject - CreateFile failed <%lu>", err);
            return FromWin32(err);
        }
        DWORD n = 0;
        const char* steps[3] = {"WriteFile", "WriteFile2", "WriteFile3"};
        const char* parts[3] = {pszHeader, "\r\n", pszValues};
        // Header, line break and values are written in turn. A failed write closes and deletes the
        // file, so that no partial line is imported.
        for (int i = 0; i < 3; ++i) {
            if (!WriteFile(h, parts[i], DWORD(strlen(parts[i])), &n, nullptr)) {
                DWORD err = GetLastError();
                CFGTRACE("AVSess::hrMyEDKImportObject - %s failed <%lu>", steps[i], err);
                CloseHandle(h);
                DeleteFileA(file);
                return FromWin32(err);
            }
        }
        // Must come before the import: the file was opened with no sharing, so BatchImportA could
        // not open it while the handle is held.
        CloseHandle(h);
        BIMPORT_PARMSA p{};
        p.dwDAPISignature = DAPI_SIGNATURE;
        p.dwFlags = 0x01800F81;
        p.pszImportFile = file.GetBuffer(0);
        p.pszDSAName = const_cast<LPSTR>(pszServer);
        p.pszBasePoint = const_cast<LPSTR>(pszBasePoint);
        // These three characters are the ones SafeImportText refuses in names, besides the
        // line-end characters. If one changes here, change it there and in the strings
        // hrCreateMailboxAgent builds.
        p.chColSep = '\t';
        p.chQuote = '"';
        p.chMVSep = '%';
        // The return value is treated as a count of errors, and any value but 0 fails the import.
        // The file is no longer needed once the call returns.
        DWORD errors = BatchImportA(&p);
        DeleteFileA(file);
        if (errors) {
            CFGTRACE("AVSess::hrMyEDKImportObject - BatchImport failed <%lu>", GetLastError());
            return E_FAIL;
        }
        CFGTRACE("AVSess::hrMyEDKImportObject END");
        return S_OK;
    }
    // file is declared outside the try so that it can still be deleted when something throws after
    // it was named.
    CFG_CATCH_ALL(kModule, if (!file.IsEmpty()) DeleteFileA(file); return E_FAIL)
}

HRESULT AVSess::hrCreateMailboxAgent() {
    CFGTRACE("AVSess::hrCreateMailboxAgent START");
    try {
        // All four names are checked before a file is made. A tab in the display name, for
        // instance, would push the server name into the wrong column.
        if (!SafeImportText(m_strAlias) || !SafeImportText(m_strServer) || !SafeImportText(m_strAgentDisplayName) ||
            !SafeImportText(m_strContainer)) {
            CFGTRACE("AVSess::hrCreateMailboxAgent - name unusable in an import line");
            return E_INVALIDARG;
        }
        // Nine columns, matched by position with the nine fields formatted below. Extension-Name
        // appears twice and receives the alias both times.
        const char header[] =
            "Obj-Class\tMode\tCommon-Name\tExtension-Name\tDisplay-Name\tDelivery-Mechanism\tHome-Server\t"
            "Extension-Name\tHide-From-Address-Book";
        CString values;
        values.Format("%s\tCreate\t%s\t%s\t%s\t0\t%s\t%s\t1", kAgentClass, static_cast<LPCSTR>(m_strAlias),
                      static_cast<LPCSTR>(m_strAlias), static_cast<LPCSTR>(m_strAgentDisplayName),
                      static_cast<LPCSTR>(m_strServer), static_cast<LPCSTR>(m_strAlias));
        HRESULT hr = hrMyEDKImportObject(m_strServer, m_strContainer, header, values);
        if (FAILED(hr))
            CFGTRACE("AVSess::hrCreateMailboxAgent - hrMyEDKImportObject failed <%lx>", static_cast<unsigned long>(hr));
        CFGTRACE("AVSess::hrCreateMailboxAgent END");
        return hr;
    }
    CFG_CATCH_ALL(kModule, return E_FAIL)
}

// Makes sure the agent exists, creating it when the probe finds nothing. Callers need both the
// result and *pbExists: without a directory session it returns S_OK with *pbExists at 0.
HRESULT AVSess::hrZORazarExists(ULONG* pbExists) {
    CFGTRACE("AVSess::hrZORazarExists START");
    try {
        *pbExists = 0;
        if (!m_hDAPISession) {
            Log(kEvNoDapi, Resource(10144, "Failed to get a DAPI Session"));
            return S_OK;
        }
        HRESULT hr = hrDirectoryObjectExists(m_strServer, kAgentClass, m_strAgentDirName);
        if (hr == S_OK) {
            *pbExists = 1;
            return S_OK;
        }
        if (hr != S_FALSE) return hr;  // there, but not as the agent; or the probe failed
        // Searched again because the constructor's search may have failed or found nothing. A
        // failure here is logged and creation is still tried; its outcome is what decides.
        HRESULT hrC = CreateBrovikContainer();
        if (FAILED(hrC)) {
            CFGTRACE("AVSess::hrZORazarExists - hrCreateBrovikContainer failed <%lx>", static_cast<unsigned long>(hrC));
            Log(kEvNoContainer, Resource(10141, "Failed to create a container"));
        }
        // Rebuilt because the container may have changed since construction. The second probe must
        // look where the import puts the object.
        m_strAgentDN = m_strContainer + "/cn=" + m_strAlias;
        m_strAgentDirName = m_strAgentDN;
        hr = hrCreateMailboxAgent();
        // The import's own result may hide a partial failure: the object counts
        // as created only when a second probe finds it.
        if (SUCCEEDED(hr) && hrDirectoryObjectExists(m_strServer, kAgentClass, m_strAgentDirName) != S_OK) hr = E_FAIL;
        if (FAILED(hr)) {
            CFGTRACE("AVSess::hrZORazarExists - hrCreateMailboxAgent failed <%lx>", static_cast<unsigned long>(hr));
            Log(kEvAgentCreate, Resource(10142, "Failed to create a mailbox agent"));
            return hr;
        }
        *pbExists = 1;
        CFGTRACE("AVSess::hrZORazarExists END");
        return hr;
    }
    CFG_CATCH_ALL(kModule, return E_FAIL)
}

// ---- 3. profile, logon, clean-up

HRESULT AVSess::hrSetMailboxProfileParameters(LPCSTR pszServer, LPCSTR pszSite, LPCSTR pszAgentDN) {
    // Describes the agent's message service in MAPISVC.INF in the system directory. It must run
    // before CreateMsgService, which looks the service up there by name.
    CFGTRACE("AVSess::hrSetMailboxProfileParameters START");
    (void)pszSite;
    char sys[MAX_PATH];
    if (!GetSystemDirectoryA(sys, MAX_PATH)) {
        CFGTRACE("AVSess::hrSetMailboxProfileParameters getsystemdirectory failed %lu", GetLastError());
        return E_FAIL;
    }
    CString file = CString(sys) + "\\MAPISVC.INF";
    CString version;
    // Gives the string "01050000".
    version.Format("%02x%02x%02x%02x", 1, 5, 0, 0);
    // The Providers and Sections values below spell these section names out in full, so they must
    // agree with the names built here from CVX_AGENT_SERVICE.
    const char S[] = CVX_AGENT_SERVICE, DSA[] = CVX_AGENT_SERVICE "_DSA", MDB[] = CVX_AGENT_SERVICE "_MDB",
               MSX[] = CVX_AGENT_SERVICE "_MSX", PUB[] = CVX_AGENT_SERVICE "_Public", SEC[] = CVX_AGENT_SERVICE "_Section";
    // One row for each line of the file. The hexadecimal keys are MAPI property tags, and server
    // and agent DN are repeated in each section that needs them.
    struct Entry {
        LPCSTR section, key, value;
    } entries[] = {
        {"Services", S, kServiceDisplay},
        {S, "3001001e", "Microsoft Exchange Mailbox Agent"},
        {S, "Providers", "MSEMS_ZORazar_DSA, MSEMS_ZORazar_MDB, MSEMS_ZORazar_Public, MSEMS_ZORazar_MSX"},
        {S, "Sections", "MSEMS_ZORazar_Section"},
        {S, "3d0a001e", "emsui.dll"},
        {S, "3d0f101e", "emsui.dll,emsabp.dll,emsmdb.dll,emsuix.dll"},
        {S, "3d0b001e", "EMSCfg"},
        {S, "30090003", "SERVICE_SINGLE_COPY"},
        {DSA, "3001001e", "Microsoft Exchange Directory Service"},
        {DSA, "3006001e", "Microsoft Exchange Directory Service"},
        {DSA, "6602001e", pszServer},
        {DSA, "660c001e", pszServer},
        {DSA, "300a001e", "emsabp.dll"},
        {DSA, "3e030003", "MAPI_AB_PROVIDER"},
        {MDB, "3001001e", "Private Folders"},
        {MDB, "3006001e", "Microsoft Exchange Message Store"},
        {MDB, "300a001e", "EMSMDB.DLL"},
        {MDB, "3e030003", "MAPI_STORE_PROVIDER"},
        {MDB, "30090003", "STATUS_PRIMARY_IDENTITY|STATUS_DEFAULT_STORE|STATUS_PRIMARY_STORE"},
        {MDB, "66090003", "0C000000"},
        {MDB, "660a0003", "01000000"},
        {MDB, "34140102", "5494A1C0297F101BA58708002B2A2517"},
        {MDB, "660c001e", pszServer},
        {MDB, "660b001e", pszAgentDN},
        {MSX, "3001001e", "Microsoft Exchange Transport"},
        {MSX, "3006001e", "Microsoft Exchange Transport"},
        {MSX, "300a001e", "EMSMDB.DLL"},
        {MSX, "3e030003", "MAPI_TRANSPORT_PROVIDER"},
        {MSX, "66090003", "00000000"},
        {MSX, "660c001e", pszServer},
        {MSX, "660b001e", pszAgentDN},
        {PUB, "3001001e", "Public Folders"},
        {PUB, "3006001e", "Microsoft Exchange Message Store"},
        {PUB, "3e030003", "MAPI_STORE_PROVIDER"},
        {PUB, "300a001e", "EMSMDB.DLL"},
        {PUB, "660c001e", pszServer},
        {PUB, "30090003", "STATUS_NO_DEFAULT_STORE"},
        {PUB, "66090003", "06000000"},
        {PUB, "660a0003", "03000000"},
        {PUB, "34140102", "78b2fa70aff711cd9bc800aa002fc45a"},
        {SEC, "UID", "13DBB0C8AA05101A9BB000AA002FC45A"},
        {SEC, "66000003", version},
        {SEC, "66050003", "00000000"},
        {SEC, "66040003", "03000000"},
        {SEC, "6602001e", pszServer},
        {SEC, "6603001e", pszAgentDN},
    };
    for (const auto& e : entries) {
        // An existing value is overwritten, so running this again is harmless to the layout. The
        // first failure ends the loop and leaves the rows already written in place.
        if (!WritePrivateProfileStringA(e.section, e.key, e.value, file)) {
            DWORD err = GetLastError();
            CFGTRACE("AVSess::hrSetMailboxProfileParameters WritePrivateProfileString failed %lu", err);
            return FromWin32(err ? err : ERROR_WRITE_FAULT);
        }
    }
    // With all three names null this flushes Windows' cached copy of the file, so that MAPI reads
    // the new entries.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, file);
    CFGTRACE("AVSess::hrSetMailboxProfileParameters END");
    return S_OK;
}

// Creates the profile named in m_strProfile, describes the service in MAPISVC.INF, adds it to the
// profile and configures it, then takes the service off the list again. Each step depends on the
// one before.
HRESULT AVSess::hrMyCreateMailboxAgentProfile() {
    CFGTRACE("AVSess::hrMyCreateMailboxAgentProfile START");
    // The result when there is no directory session and the block below is skipped.
    HRESULT hr = E_FAIL;
    try {
        if (m_hDAPISession) {
            // Runs once; it exists so that break can leave at a failed step and still reach the
            // registry flush below.
            do {
                if (m_pSiteInfo && m_pSiteInfo->pszSiteDN) m_strSiteDN = m_pSiteInfo->pszSiteDN;
                SafeInterfacePtr<IProfAdmin> profAdmin;
                hr = CvxMAPIAdminProfiles(0, &profAdmin);
                if (FAILED(hr)) {
                    CFGTRACE("AVSess::hrMyCreateMailboxAgentProfile MAPIAdminProfiles failed 0x%lx", static_cast<unsigned long>(hr));
                    break;
                }
                hr = profAdmin->CreateProfile(reinterpret_cast<LPTSTR>(m_strProfile.GetBuffer(0)), nullptr, 0, 0);
                if (FAILED(hr)) {
                    CFGTRACE("AVSess::hrMyCreateMailboxAgentProfile CreateProfile failed 0x%lx", static_cast<unsigned long>(hr));
                    // An existing profile of the name is refused as such.
                    bool exists = false;
                    SafeInterfacePtr<IMAPITable> table;
                    LPSRowSet rows = nullptr;
                    // One column, so the display name is at lpProps[0] in each row.
                    SizedSPropTagArray(1, cols) = {1, {PR_DISPLAY_NAME_A}};
                    HRESULT hrT = profAdmin->GetProfileTable(0, &table);
                    if (SUCCEEDED(hrT)) hrT = CvxHrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&cols), &rows);
                    if (SUCCEEDED(hrT) && rows) {
                        for (ULONG i = 0; i < rows->cRows; ++i) {
                            const SPropValue& v = rows->aRow[i].lpProps[0];
                            if (v.ulPropTag == PR_DISPLAY_NAME_A && v.Value.lpszA && !_stricmp(v.Value.lpszA, m_strProfile))
                                exists = true;
                        }
                    }
                    CvxFreeProws(rows);
                    if (exists) {
                        CFGTRACE("AVSess::hrMyCreateMailboxAgentProfile HrMAPIProfileExists 0x%lx", static_cast<unsigned long>(hr));
                        // Lets a caller tell a name that is already taken from other failures,
                        // which give E_FAIL.
                        hr = E_ACCESSDENIED;
                    } else {
                        CFGTRACE("AVSess::hrMyCreateMailboxAgentProfile HrMAPIProfileExists failed 0x%lx", static_cast<unsigned long>(hrT));
                        hr = E_FAIL;
                    }
                    break;
                }
                hr = hrSetMailboxProfileParameters(m_strServer, m_strSiteDN, m_strAgentDN);
                if (FAILED(hr)) {
                    CFGTRACE("AVSess::hrMyCreateMailboxAgentProfile setmailboxparams failed 0x%lx", static_cast<unsigned long>(hr));
                    break;
                }
                SafeInterfacePtr<IMsgServiceAdmin> svcAdmin;
                hr = profAdmin->AdminServices(reinterpret_cast<LPTSTR>(m_strProfile.GetBuffer(0)),
                                              reinterpret_cast<LPTSTR>(const_cast<char*>("")), 0, 0, &svcAdmin);
                if (FAILED(hr)) {
                    CFGTRACE("AVSess::hrMyCreateMailboxAgentProfile adminservices failed 0x%lx", static_cast<unsigned long>(hr));
                    break;
                }
                // Held in its own variable: a failure is traced, and control still goes on to
                // remove the "Services" entry, whose result then becomes the method's.
                HRESULT hrSvc = svcAdmin->CreateMsgService(reinterpret_cast<LPTSTR>(const_cast<char*>(CVX_AGENT_SERVICE)),
                                                           reinterpret_cast<LPTSTR>(const_cast<char*>(kServiceDisplay)), 0, 0);
                if (FAILED(hrSvc)) {
                    CFGTRACE("AVSess::hrMyCreateMailboxAgentProfile createmsgservices failed 0x%lx", static_cast<unsigned long>(hrSvc));
                } else {
                    SafeInterfacePtr<IMAPITable> table;
                    hr = svcAdmin->GetMsgServiceTable(0, &table);
                    if (FAILED(hr)) {
                        CFGTRACE("AVSess::hrMyCreateMailboxAgentProfile GetMsgServiceTable failed 0x%lx", static_cast<unsigned long>(hr));
                        return hr;
                    }
                    // The order fixes the positions used in the loop below: name at index 0, UID
                    // at index 1.
                    SizedSPropTagArray(2, cols) = {2, {PR_SERVICE_NAME_A, PR_SERVICE_UID}};
                    LPSRowSet rows = nullptr;
                    hr = CvxHrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&cols), &rows);
                    if (FAILED(hr)) {
                        CFGTRACE("AVSess::hrMyCreateMailboxAgentProfile HrQueryAllRows failed 0x%lx", static_cast<unsigned long>(hr));
                        return hr;
                    }
                    CString user;
                    user.Format("%s/CN=%s", static_cast<LPCSTR>(m_strContainer), static_cast<LPCSTR>(m_strAlias));
                    // The properties point into the strings' own buffers, so none of these strings
                    // may change before the last ConfigureMsgService call.
                    SPropValue props[5] = {};
                    props[0].ulPropTag = PR_DISPLAY_NAME_A;
                    props[0].Value.lpszA = m_strAgentDisplayName.GetBuffer(0);
                    props[1].ulPropTag = PR_PROFILE_HOME_SERVER;
                    props[1].Value.lpszA = m_strServer.GetBuffer(0);
                    props[2].ulPropTag = PR_PROFILE_USER;
                    props[2].Value.lpszA = user.GetBuffer(0);
                    props[3].ulPropTag = PR_PROFILE_UNRESOLVED_NAME;
                    props[3].Value.lpszA = m_strAlias.GetBuffer(0);
                    props[4].ulPropTag = PR_PROFILE_UNRESOLVED_SERVER;
                    props[4].Value.lpszA = m_strServer.GetBuffer(0);
                    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
                        const SRow& r = rows->aRow[i];
                        // MAPI marks a column it could not supply with an error tag in place of
                        // the requested one, so tags are compared before values are read. The UID
                        // must also have the size of a MAPIUID, because it is cast to one below.
                        if (r.cValues < 2 || r.lpProps[0].ulPropTag != PR_SERVICE_NAME_A || !r.lpProps[0].Value.lpszA ||
                            strcmp(r.lpProps[0].Value.lpszA, CVX_AGENT_SERVICE) != 0 ||
                            r.lpProps[1].ulPropTag != PR_SERVICE_UID || r.lpProps[1].Value.bin.cb != sizeof(MAPIUID))
                            continue;
                        HRESULT hrC = svcAdmin->ConfigureMsgService(
                            reinterpret_cast<LPMAPIUID>(r.lpProps[1].Value.bin.lpb), 0, 0, 5, props);
                        CFGTRACE(FAILED(hrC) ? "AVSess::hrMyCreateMailboxAgentProfile ConfigureMsgService failed 0x%lx"
                                             : "AVSess::hrMyCreateMailboxAgentProfile ConfigureMsgService succeeded 0x%lx",
                                 static_cast<unsigned long>(hrC));
                    }
                    CvxFreeProws(rows);
                }
                // The service's own sections stay; only its "Services" entry goes.
                char sys[MAX_PATH];
                if (!GetSystemDirectoryA(sys, MAX_PATH)) {
                    hr = E_FAIL;
                    break;
                }
                CString file = CString(sys) + "\\MAPISVC.INF";
                // A null value deletes the key. The service is thus listed in "Services" just
                // while the profile is being built.
                hr = WritePrivateProfileStringA("Services", CVX_AGENT_SERVICE, nullptr, file) ? S_OK : FromWin32(GetLastError());
                WritePrivateProfileStringA(nullptr, nullptr, nullptr, file);
            } while (false);
        }
        // Writes registry changes, where MAPI keeps its profiles, to disk. Steps that failed with
        // break come through here too.
        RegFlushKey(HKEY_LOCAL_MACHINE);
        RegFlushKey(HKEY_CURRENT_USER);
        CFGTRACE("AVSess::hrMyCreateMailboxAgentProfile END");
        return hr;
    }
    CFG_CATCH_ALL(kModule, return E_FAIL)
}

HRESULT AVSess::hrCreateUniqueProfile() {
    CFGTRACE("AVSess::hrCreateUniqueProfile START");
    try {
        ULONG exists = 0;
        HRESULT hr = hrZORazarExists(&exists);
        // Both conditions are needed: with no directory session hr is S_OK and exists is 0. That
        // S_OK is returned with no profile made, so hrCreate goes by m_strProfile and not by the
        // result alone.
        if (FAILED(hr) || !exists) {
            CString data;
            data.Format("AVSess::hrCreateUniqueProfile - hrZORazarExists failed <%lx>", static_cast<unsigned long>(hr));
            Log(kEvNoAgent, data);
            return hr;
        }
        SYSTEMTIME st;
        GetSystemTime(&st);
        // The object's address, cut to eight digits, separates two sessions that ask for a profile
        // in the same millisecond.
        m_strProfile = ProfileNameFor(st, static_cast<unsigned>(reinterpret_cast<UINT_PTR>(this) % 100000000u));
        hr = hrMyCreateMailboxAgentProfile();
        if (FAILED(hr)) {
            Log(kEvProfile, Resource(10146, "Failed to create a Session"));
            // An empty name means that there is no profile to log on with or delete, which
            // hrCreate and CleanupProfile both rely on.
            m_strProfile.Empty();
        }
        CFGTRACE("AVSess::hrCreateUniqueProfile END");
        return hr;
    }
    CFG_CATCH_ALL(kModule, return E_FAIL)
}

// Makes the temporary profile, logs on with it and deletes it. The result is that of the logon,
// and on success the caller owns the session. *ppSession is null after a failed logon.
HRESULT AVSess::hrCreate(IMAPISession** ppSession) {
    CFGTRACE("AVSess::hrCreate START");
    try {
        if (!ppSession) return E_INVALIDARG;
        *ppSession = nullptr;
        HRESULT hr = hrCreateUniqueProfile();
        if (FAILED(hr)) {
            CString data;
            data.Format("AVSess::hrCreate - hrCreateUniqueProfile failed <%lx>", static_cast<unsigned long>(hr));
            Log(kEvProfile, data);
        }
        // A failed profile does not end the attempt: the logon is then made without a profile
        // name. The flags differ in one bit, 0x10000, which is added when the process is not
        // interactive.
        hr = CvxMAPILogonEx(0, m_strProfile.IsEmpty() ? nullptr : m_strProfile.GetBuffer(0), nullptr,
                            s_bInteractive ? 0x8022 : 0x18022, ppSession);
        CFGTRACE("AVSess::hrCreate - MAPILogonEx hr = <%lx>", static_cast<unsigned long>(hr));
        if (FAILED(hr)) {
            CString data;
            data.Format("AVSess::hrCreate - MAPILogonEx failed <%lx>", static_cast<unsigned long>(hr));
            Log(kEvLogon, data);
            *ppSession = nullptr;
        }
        // Runs after a failed logon as well, so the profile does not stay behind. Its result is
        // ignored because a failure keeps the name and the destructor tries again.
        CleanupProfile();
        CFGTRACE("AVSess::hrCreate END");
        return hr;
    }
    CFG_CATCH_ALL(kModule, return E_FAIL)
}

// Can be called repeatedly: with no profile name it returns S_OK at once, before touching MAPI.
HRESULT AVSess::CleanupProfile() {
    CFGTRACE("AVSess::CleanupProfile START");
    try {
        if (m_strProfile.IsEmpty()) return S_OK;
        SafeInterfacePtr<IProfAdmin> profAdmin;
        HRESULT hr = CvxMAPIAdminProfiles(0, &profAdmin);
        if (FAILED(hr)) {
            CFGTRACE("AVSess::CleanupProfile - MAPIAdminProfiles failed <%lx>", static_cast<unsigned long>(hr));
            return hr;
        }
        hr = profAdmin->DeleteProfile(reinterpret_cast<LPTSTR>(m_strProfile.GetBuffer(0)), 0);
        if (FAILED(hr)) {
            CFGTRACE("AVSess::CleanupProfile - deleteprofile failed <%lx>", static_cast<unsigned long>(hr));
            return hr;
        }
        // Cleared only after the deletion succeeded. The failure paths above keep the name, so a
        // later call can try again.
        m_strProfile.Empty();
        CFGTRACE("AVSess::CleanupProfile END");
        return S_OK;
    }
    CFG_CATCH_ALL(kModule, return E_FAIL)
}
