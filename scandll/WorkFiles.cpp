// The quarantine work files on disk (see WorkFiles.h).
#include "WorkFiles.h"
#include "BsTrace.h"
#include "ProductKey.h"
#include "LocalScanner.h"
#include "WaitTimes.h"

// Carries quarantine cases through their life on disk. A case has a header, ".hdx" until it is
// handed over as ".hdr", and may have a data file, ".qtn", under the same ticket.
// ResolveWorkFileNames adds a call's names to the headers and renames them at once;
// MoveDelayedAlertHeaders later renames those that stayed ".hdx" too long. In both, work on the
// data comes before the rename, because the header's type decides whether the data is turned into
// a message file.
cvxwork::SentTime SentNowUtc()
{
    SYSTEMTIME st;
    GetSystemTime(&st);
    return {st.wHour, st.wMinute, st.wSecond, st.wDay, st.wMonth, st.wYear};
}

BOOL WriteNewWorkFile(const std::string& path, const void* pData, size_t cb)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return FALSE;
    DWORD put = 0;
    // No bytes is a valid request and leaves an empty file; a short write counts as failure.
    BOOL ok = cb == 0 || (WriteFile(h, pData, static_cast<DWORD>(cb), &put, nullptr) && put == cb);
    // The flush stands first so that it runs even after a failed write, while ok keeps the earlier
    // failure.
    ok = FlushFileBuffers(h) && ok;
    CloseHandle(h);
    // Deleted only after the close, since the handle was opened without sharing. Removing the
    // partial file also frees the name for another CREATE_NEW.
    if (!ok)
        DeleteFileA(path.c_str());
    return ok;
}

HRESULT NameResolution(const std::string& hdx, const std::string& item, const char* pszSender,
                       const std::vector<std::string>& recipients, const char* pszSubject)
{
    BsTrace("<NameResolution> HDX=%s Filename=%s Sender=%s Subject=%s\n", hdx.c_str(), item.c_str(),
            pszSender ? pszSender : "", pszSubject ? pszSubject : "");
    for (size_t i = 0; i < recipients.size(); ++i)
        BsTrace("<NameResolution>    Recipient %d = %s\n", static_cast<int>(i), recipients[i].c_str());
    // Opened without sharing and only if present: a missing header, or one open elsewhere, ends in
    // E_FAIL with nothing written.
    HANDLE h = CreateFileA(hdx.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        BsTrace("<NameResolution> Could not open HDX file\n");
        return E_FAIL;
    }
    std::string lines = cvxwork::BuildResolution(pszSender, recipients, pszSubject, SentNowUtc(), item);
    // An existing file opens at offset 0, so without this move the new lines would overwrite the
    // start of the header.
    SetFilePointer(h, 0, nullptr, FILE_END);
    DWORD put = 0;
    BOOL ok = WriteFile(h, lines.data(), static_cast<DWORD>(lines.size()), &put, nullptr) && put == lines.size();
    ok = FlushFileBuffers(h) && ok;
    CloseHandle(h);
    BsTrace("<NameResolution> end\n");
    return ok ? S_OK : E_FAIL;
}

namespace {

// The case's header (still its writer's ".hdx"); empty values when it
// cannot be read.
cvxwork::HeaderValues ReadWorkHeader(const std::string& hdx)
{
    HANDLE h = CreateFileA(hdx.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    std::string text;
    char buf[4096];
    DWORD got = 0;
    // The size is tested before each read, so the text stops growing once it reaches 64 KB. A read
    // error also ends the loop, and what was read until then is still parsed.
    while (text.size() < 65536 && ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0)
        text.append(buf, got);
    CloseHandle(h);
    return cvxwork::ParseHeader(text);
}

// Whether the header says its data is the whole message. An attachment's
// case keeps the attachment's own bytes.
bool IsWholeMessageCase(const std::string& hdx)
{
    return cvxwork::IsMessageType(ReadWorkHeader(hdx).type);
}

} // namespace

// Works record by record and returns S_OK whatever happens to a single one; a null array does
// nothing.
HRESULT ResolveWorkFileNames(CLocalScanner& scan, const BodyScanWorkFile* pRecords, DWORD dwCount,
                             DWORD dwMsgScanMethod)
{
    std::string dir = BsModuleFolder() + "qtinewrk\\";
    for (DWORD i = 0; pRecords && i < dwCount; ++i) {
        if (!pRecords[i].pszName)
            continue;
        auto w = cvxwork::ParseWorkName(pRecords[i].pszName);
        if (!w) {
            BsTrace("<ResolveWorkFileNames>skipping record %s", pRecords[i].pszName);
            continue;
        }
        std::string hdx = dir + w->ticket + ".hdx";
        // An empty item means that the name ended in '#', as in "alert_<ticket>#". The cheap tests
        // come first, so the header is read only when a data file exists.
        if (w->item.empty() && dwMsgScanMethod == VSMETHOD_ESE &&
            GetFileAttributesA((dir + w->ticket + ".qtn").c_str()) != INVALID_FILE_ATTRIBUTES &&
            IsWholeMessageCase(hdx)) {
            scan.QuarantineESE(dir + w->ticket + ".qtn", pRecords, dwCount);
        }
        // A second record with the same ticket normally ends here, as the first has already
        // renamed the header.
        if (GetFileAttributesA(hdx.c_str()) == INVALID_FILE_ATTRIBUTES)
            continue;
        NameResolution(hdx, w->item, scan.m_pszSender, scan.m_recipients, scan.m_pszSubject);
        std::string hdr = dir + w->ticket + ".hdr";
        // The rename fails while another process holds the header without delete sharing. After
        // six tries the file stays ".hdx", where MoveDelayedAlertHeaders can still pick it up.
        for (int attempt = 0; attempt < 6; ++attempt) {
            if (MoveFileA(hdx.c_str(), hdr.c_str()))
                break;
            Sleep(CvxWaitMs(500));
        }
    }
    return S_OK;
}

void MoveDelayedAlertHeaders()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
    // Minutes, used when the registry value cannot be read.
    DWORD dwDelay = 2;
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_QUERY_VALUE, &hKey) == ERROR_SUCCESS) {
        DWORD dw, cb = sizeof dw;
        if (RegQueryValueExA(hKey, "BdyScnMaxAlertDelay", nullptr, nullptr, reinterpret_cast<BYTE*>(&dw), &cb) ==
            ERROR_SUCCESS)
            dwDelay = dw;
        RegCloseKey(hKey);
    }
    std::string dir = BsModuleFolder() + "qtinewrk\\";
    FILETIME ftNow;
    GetSystemTimeAsFileTime(&ftNow);
    ULONGLONG now = (ULONGLONG(ftNow.dwHighDateTime) << 32) | ftNow.dwLowDateTime;
    // The cap keeps the product below in 32 bits: 60000 * 60000 is 3,600,000,000, under the DWORD
    // limit of 4,294,967,295.
    const DWORD dwMinutes = dwDelay < 60000 ? dwDelay : 60000;
    // File times count units of 100 ns, 10000 to the millisecond, so a wait of 120000 ms becomes
    // 1,200,000,000.
    ULONGLONG delay = ULONGLONG(CvxWaitMs(dwMinutes * 60000)) * 10000ull;
    WIN32_FIND_DATAA fd;
    HANDLE f = FindFirstFileA((dir + "*.hdx").c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE)
        return;
    do {
        ULONGLONG created = (ULONGLONG(fd.ftCreationTime.dwHighDateTime) << 32) | fd.ftCreationTime.dwLowDateTime;
        // Age runs from creation, so lines appended later do not postpone the hand-over.
        if (created + delay < now) {
            std::string name = fd.cFileName;
            // Drops the four characters of ".hdx", leaving the path that header and data file
            // share.
            std::string stem = dir + name.substr(0, name.size() - 4);
            // A body case the store never finished still holds the body as
            // scanned: it is filed as a message file, as when it is finished.
            const cvxwork::HeaderValues v = ReadWorkHeader(dir + name);
            if (cvxwork::IsMessageType(v.type) && GetFileAttributesA((stem + ".qtn").c_str()) != INVALID_FILE_ATTRIBUTES)
                FileBodyCaseAsMessage(stem + ".qtn", v);
            // Comes last, so the case appears as ".hdr" only after its data has been dealt with.
            MoveFileA((dir + name).c_str(), (stem + ".hdr").c_str());
        }
    } while (FindNextFileA(f, &fd));
    FindClose(f);
}

void RemoveLeftoverWorkFiles(const std::string& dir)
{
    WIN32_FIND_DATAA fd;
    HANDLE f = FindFirstFileA((dir + "*.qtn.tmp").c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE)
        return;
    do {
        // In a do-while loop, continue goes on to the FindNextFileA test, so the search still
        // advances.
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        std::string path = dir + fd.cFileName;
        // The result serves only the trace; a file that could not be deleted does not stop the
        // sweep.
        BOOL bGone = DeleteFileA(path.c_str());
        BsTrace("<RemoveLeftoverWorkFiles>%s %s", path.c_str(), bGone ? "deleted" : "still in use");
    } while (FindNextFileA(f, &fd));
    FindClose(f);
}
