// Language resources and dialog fonts. Language DLLs are mapped as data
// (LOAD_LIBRARY_AS_DATAFILE: none of their code runs) and, like help files,
// taken only from folders the program owns: a file planted in the current
// folder is never picked up.
#include "LanguageResource.h"
#include "ProcAddress.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Finds a module's language-specific resource DLL and help file, and builds dialog fonts from
// string resources. Both searches take the same path: the module's full path gives the stem and
// the folders, GetModuleUILanguage gives the language, and Trials widens it into fallback ids that
// are tried folder by folder. CIFont stands apart and merges a string resource, the caller's
// defaults and a stock font. The flag below is the state shared between calls; it is atomic, so
// one thread may switch the message box off while another loads a DLL.
std::atomic<bool> g_bShowMessageBox{true};

const char kLocalesKey[] = "Software\\Torvane\\Locales";

// The module's full path, or empty.
CString ModulePath(LPCSTR pszModuleName) {
    // A null handle makes GetModuleFileNameA name the program itself, which is what a null or
    // empty name asks for. GetModuleHandleA loads nothing, so a module that is not yet in the
    // process gives an empty path.
    HMODULE hModule = nullptr;
    if (pszModuleName && *pszModuleName) {
        hModule = GetModuleHandleA(pszModuleName);
        if (!hModule) return CString();
    }
    std::vector<char> path(MAX_PATH);
    for (;;) {
        // A count equal to the buffer's size means the path was cut, so the buffer doubles (260,
        // 520 and so on) until the count is smaller.
        DWORD cch = GetModuleFileNameA(hModule, path.data(), static_cast<DWORD>(path.size()));
        if (cch == 0) return CString();
        if (cch < path.size()) return CString(path.data(), static_cast<int>(cch));
        path.resize(path.size() * 2);
    }
}

// The folder keeps its trailing backslash. Without a backslash ReverseFind gives -1, so the folder
// is empty and the file name is the whole text.
CString FolderOf(const CString& strPath) { return strPath.Left(strPath.ReverseFind('\\') + 1); }
CString FileNameOf(const CString& strPath) { return strPath.Mid(strPath.ReverseFind('\\') + 1); }

// At most four characters, cut at the first ".".
CString StemOf(LPCSTR pszStem, const CString& strModuleFile) {
    CString strStem = (pszStem && *pszStem) ? CString(pszStem) : strModuleFile;
    // Cutting comes before the search for the dot: "ab.dll" becomes "ab.d" and then "ab".
    strStem = strStem.Left(4);
    int nDot = strStem.Find('.');
    return nDot >= 0 ? strStem.Left(nDot) : strStem;
}

// The language ids to try, in order (repeats are tried again).
std::vector<LANGID> Trials(LANGID lang) {
    // For 0x0C07 the ids are 0x0C07, 0x0007 (the primary language alone), 0x0407 (its default
    // sublanguage), 0 and 0x0409.
    return {lang, static_cast<LANGID>(lang & 0x3FF), static_cast<LANGID>((lang & 0x3FF) | 0x400), 0, 1033};
}

// The folders searched: the module's, the program's, the system folder.
std::vector<CString> SearchFolders(const CString& strModulePath) {
    std::vector<CString> folders{FolderOf(strModulePath)};
    CString strProgram = FolderOf(ModulePath(nullptr));
    // The program's own modules usually share its folder, which would otherwise be searched twice
    // for each language.
    if (strProgram.CompareNoCase(folders[0]) != 0) folders.push_back(strProgram);
    char szSystem[MAX_PATH];
    UINT cch = GetSystemDirectoryA(szSystem, MAX_PATH);
    if (cch && cch < MAX_PATH) folders.push_back(CString(szSystem) + "\\");
    return folders;
}

DWORD ReadLangValue(HKEY hKey, LPCSTR pszName, LANGID& lang) {
    DWORD dwValue = 0, cb = sizeof dwValue;
    LONG e = RegQueryValueExA(hKey, pszName, nullptr, nullptr, reinterpret_cast<BYTE*>(&dwValue), &cb);
    // Leaves lang as it was unless the value exists and is four bytes long, so the caller's
    // earlier choice serves as the fallback.
    if (e == ERROR_SUCCESS && cb == sizeof dwValue) lang = LOWORD(dwValue);
    return e;
}

} // namespace

LANGID GetModuleUILanguage(LPCSTR pszModuleFileName) {
    LANGID lang = GetUserDefaultLangID();
    OSVERSIONINFOA vi = {};
    vi.dwOSVersionInfoSize = sizeof vi;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    BOOL bVersion = GetVersionExA(&vi);
#pragma GCC diagnostic pop
    if (bVersion && vi.dwPlatformId == VER_PLATFORM_WIN32_NT && vi.dwMajorVersion > 4) {
        if (HMODULE hKernel = LoadLibraryA("Kernel32.dll")) {
            auto pfn = GetProcAddressAs<LANGID(WINAPI*)()>(hKernel, "GetUserDefaultUILanguage");
            // Without the function the id is 0, and Trials then yields 0, 0, 0x400, 0 and 1033.
            lang = pfn ? pfn() : 0;
            FreeLibrary(hKernel);
        }
    }
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kLocalesKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return lang;
    if (pszModuleFileName && *pszModuleFileName) ReadLangValue(hKey, pszModuleFileName, lang);
    ReadLangValue(hKey, "ZYTLocale", lang);  // wins over the module's own value
    RegCloseKey(hKey);
    return lang;
}

void SetLanguageDllMessageBox(BOOL bShow) { g_bShowMessageBox = bShow != FALSE; }

BOOL LoadLanguageResourceDll(HMODULE* phModule, LPCSTR pszModuleName, LPCSTR pszStem) {
    if (phModule) *phModule = nullptr;
    CString strModule = ModulePath(pszModuleName);
    CString strFile = FileNameOf(strModule);
    CString strStem = StemOf(pszStem, strFile);
    // An empty path would give an empty folder and so a bare file name, which the system looks up
    // in places of its own choosing. The search is skipped instead.
    if (!strModule.IsEmpty()) {
        std::vector<CString> folders = SearchFolders(strModule);
        // Languages are the outer loop, so an exact language in the last folder beats a fallback
        // language in the first.
        for (LANGID lang : Trials(GetModuleUILanguage(strFile))) {
            CString strName;
            strName.Format("%s%04x.DLL", static_cast<LPCSTR>(strStem), static_cast<unsigned>(lang));
            for (const CString& strFolder : folders) {
                HMODULE h = LoadLibraryExA(strFolder + strName, nullptr, LOAD_LIBRARY_AS_DATAFILE);
                if (h) {
                    // The DLL stays loaded; freeing it falls to the caller.
                    if (phModule) *phModule = h;
                    return TRUE;
                }
            }
        }
    }
    if (g_bShowMessageBox) {
        CString strText;
        strText.Format("Unable to load language resource file: %s*.dll.", static_cast<LPCSTR>(strStem));
        CvxMessageBox(nullptr, strText, "Program Error", MB_OK | MB_ICONSTOP);
    }
    return FALSE;
}

// Looks up the directory entry without opening the file, so a file that another process holds open
// still counts. A folder of that name counts too.
BOOL FileExists(LPCSTR pszPath) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(pszPath, &fd);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    FindClose(h);
    return TRUE;
}

BOOL GetLanguageHelpFile(LPSTR pszBuffer, UINT cchBuffer, LPCSTR pszModuleName, LPCSTR pszStem) {
    CString strModule = ModulePath(pszModuleName);
    CString strFile = FileNameOf(strModule);
    CString strStem = StemOf(pszStem, strFile);
    CString strFound;
    if (!strModule.IsEmpty()) {
        std::vector<CString> folders = SearchFolders(strModule);
        for (LANGID lang : Trials(GetModuleUILanguage(strFile))) {
            CString strName;
            strName.Format("%s%04x.HLP", static_cast<LPCSTR>(strStem), static_cast<unsigned>(lang));
            for (const CString& strFolder : folders)
                if (FileExists(strFolder + strName)) {
                    strFound = strFolder + strName;
                    break;
                }
            // The inner break leaves the folder loop alone; this one ends the languages.
            if (!strFound.IsEmpty()) break;
        }
    }
    if (!pszBuffer || cchBuffer == 0) return FALSE;
    CString strOut = strFound;
    if (strOut.IsEmpty()) strOut.Format("%s*.hlp", static_cast<LPCSTR>(strStem));
    lstrcpynA(pszBuffer, strOut, static_cast<int>(cchBuffer));
    return strFound.IsEmpty() ? FALSE : TRUE;
}

// Settles height, weight and face separately: the string's value first, then the caller's default,
// then the stock font's. Without the string the defaults count only when all three are given.
BOOL CIFont::CreateFromResource(UINT nId, HINSTANCE hResources, int nDefaultHeight, int nDefaultWeight,
                                LPCSTR pszDefaultFace) {
    bool bDefaultFace = pszDefaultFace && *pszDefaultFace;
    int nHeight = 0, nWeight = 0;
    char szFace[LF_FACESIZE] = "";
    char szText[55] = "";
    if (LoadStringA(hResources, nId, szText, sizeof szText) > 0) {
        // Fields that do not parse stay 0 or empty and fall to the defaults below. The width 31
        // leaves room for the terminator in the 32 bytes of szFace.
        std::sscanf(szText, "%d,%d,%31s", &nHeight, &nWeight, szFace);
        if (nHeight == 0 && nDefaultHeight != 0) nHeight = nDefaultHeight;
        if (nWeight == 0 && nDefaultWeight != 0) nWeight = nDefaultWeight;
        if ((szFace[0] == '\0' || lstrcmpA(szFace, "0") == 0) && bDefaultFace)
            lstrcpynA(szFace, pszDefaultFace, LF_FACESIZE);
    } else if (nDefaultHeight != 0 && nDefaultWeight != 0 && bDefaultFace) {
        nHeight = nDefaultHeight;
        nWeight = nDefaultWeight;
        lstrcpynA(szFace, pszDefaultFace, LF_FACESIZE);
    }

    LOGFONTA lf = {};
    HGDIOBJ hStock = GetStockObject(DEFAULT_GUI_FONT);
    if (!hStock || !::GetObjectA(hStock, sizeof lf, &lf)) ::GetObjectA(GetStockObject(SYSTEM_FONT), sizeof lf, &lf);
    // What is still 0 or empty here keeps the stock font's value, so "0,700,DGF" without a default
    // height changes the weight alone.
    if (szFace[0] && lstrcmpiA(szFace, "DGF") != 0) lstrcpynA(lf.lfFaceName, szFace, LF_FACESIZE);
    if (nHeight != 0) lf.lfHeight = nHeight;
    if (nWeight != 0) lf.lfWeight = nWeight;
    return CreateFontIndirect(&lf);
}
