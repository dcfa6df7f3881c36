// CObjScanner of the item-scanner stand-in: the version query reads the
// engine's file version from Torscan32.dll and the DAT version and signature
// counts from the DAT files beside this DLL.
#include "Pelmorn.h"

#include "DatFile.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

const char g_anchor = 0;  // an address inside this DLL

std::string ModuleFolder()
{
    HMODULE self = nullptr;
    // Looking up by address finds this DLL, where a null module name would give the host program.
    // The reference count stays unchanged, so there is no handle to free.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       &g_anchor, &self);
    char path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.rfind('\\') + 1);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Signature lines of a DAT file's database.
long Signatures(const torscan::DatFile& dat)
{
    // A line counts once it holds something other than blanks: "a", an empty line and "b" without
    // a line break give 2, the last one added in the return.
    long n = 0;
    bool inLine = false;
    for (uint8_t b : dat.payload) {
        if (b == '\n') {
            if (inLine) ++n;
            inLine = false;
        } else if (b != '\r' && b != ' ' && b != '\t') {
            inLine = true;
        }
    }
    return inLine ? n + 1 : n;
}

void CopyText(LPSTR out, const char* text)
{
    if (!out) return;
    // lstrcpynA copies at most 19 characters and adds the terminator, so a longer text is cut to
    // fit the caller's buffer.
    lstrcpynA(out, text, PELMORN_VERSION_TEXT);
}

}  // namespace

CObjScanner::CObjScanner(LPMAPISESSION pSession, LPCSTR, LPCSTR pszName, LPMDB pStore)
    : m_pSession(pSession), m_pStore(pStore), m_strName(pszName ? pszName : "")
{
}

CObjScanner::~CObjScanner() = default;

HRESULT CObjScanner::GetVersionInfo(LPSTR pszDatDate, LPSTR pszEngineVersion, long* plViruses, int* pnDatVersion,
                                    int* pnExtra, CStringList* pExtraNames)
{
    CopyText(pszDatDate, "");
    CopyText(pszEngineVersion, "");
    if (plViruses) *plViruses = 0;
    if (pnDatVersion) *pnDatVersion = 0;
    if (pnExtra) *pnExtra = 0;
    if (pExtraNames) pExtraNames->RemoveAll();
    const std::string folder = ModuleFolder();

    // Engine version: the engine DLL's fixed file version, "major.minor.build".
    std::string engine = folder + "Torscan32.dll";
    DWORD handle = 0;
    // The size is 0 if the DLL is missing or has no version resource; the engine text then stays
    // empty and the query goes on.
    DWORD size = GetFileVersionInfoSizeA(engine.c_str(), &handle);
    if (size) {
        std::vector<char> info(size);
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT len = 0;
        if (GetFileVersionInfoA(engine.c_str(), 0, size, info.data()) &&
            VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &len) && fixed) {
            char text[64];
            // The fourth part of the file version is left out: 5.1.2600.7 becomes "5.1.2600".
            std::snprintf(text, sizeof text, "%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(fixed->dwFileVersionMS)),
                          static_cast<unsigned long>(LOWORD(fixed->dwFileVersionMS)),
                          static_cast<unsigned long>(HIWORD(fixed->dwFileVersionLS)));
            CopyText(pszEngineVersion, text);
        }
    }

    const std::string scanPath = folder + "Scan.dat";
    std::vector<uint8_t> scan = ReadFileBytes(scanPath);
    auto dat = torscan::ParseDat(scan);
    if (!dat) return E_FAIL;
    if (pnDatVersion) *pnDatVersion = static_cast<int>(dat->version);
    if (plViruses) *plViruses = Signatures(*dat);
    WIN32_FILE_ATTRIBUTE_DATA attrs{};
    SYSTEMTIME st{};
    if (GetFileAttributesExA(scanPath.c_str(), GetFileExInfoStandard, &attrs) &&
        FileTimeToSystemTime(&attrs.ftLastWriteTime, &st)) {
        char date[PELMORN_VERSION_TEXT];
        // The date is the file's last write time in UTC, not local time, written like
        // "2026/03/09".
        std::snprintf(date, sizeof date, "%04u/%02u/%02u", st.wYear, st.wMonth, st.wDay);
        CopyText(pszDatDate, date);
    }

    // Extra definitions: "Extra.dat" when present.
    std::vector<uint8_t> extra = ReadFileBytes(folder + "Extra.dat");
    // If Extra.dat does not parse, the count stays 0, the name list stays empty and the result is
    // still S_OK.
    if (auto x = torscan::ParseDat(extra)) {
        if (pnExtra) *pnExtra = static_cast<int>(Signatures(*x));
        if (pExtraNames) pExtraNames->AddTail("Extra.dat");
    }
    return S_OK;
}
