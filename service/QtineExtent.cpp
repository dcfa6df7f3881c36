// Quarantine extent files (see QtineExtent.h). Records are written whole and
// flushed before their offset is handed over; an extent file is deleted only
// when its ".fin" entries cover it from 0 to its end.
#include "QtineExtent.h"
#include "TraceLib.h"
#include "WaitTimes.h"

#include <vector>

namespace {

// The count n includes the terminator, so "abc" gives 4 and a string of 3 characters. The second
// call writes its final zero onto the string's own terminator. Null, empty and unconvertible text
// all give an empty string.
std::u16string Wide(LPCSTR psz)
{
    if (!psz || !*psz) return {};
    int n = MultiByteToWideChar(CP_ACP, 0, psz, -1, nullptr, 0);
    std::u16string w(n > 0 ? n - 1 : 0, u'\0');
    if (n > 1) MultiByteToWideChar(CP_ACP, 0, psz, -1, reinterpret_cast<LPWSTR>(w.data()), n);
    return w;
}

// Succeeds only when the whole file was read; a short read counts as failure. An empty file is a
// success with no bytes, and a file above 0x7FFFFFFF bytes is refused before memory is taken for
// it.
bool ReadWhole(HANDLE h, std::vector<std::uint8_t>& out)
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size) || size.QuadPart > 0x7FFFFFFF) return false;
    out.resize(static_cast<size_t>(size.QuadPart));
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    DWORD got = 0;
    return out.empty() || (ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr) && got == out.size());
}

} // namespace

CDiskQuarantineInfo::CDiskQuarantineInfo(LPCSTR pszTicket, LPCSTR pszVirus, LPCSTR pszFile, WORD wBlocked,
                                         LPCSTR pszExtra, LPCSTR pszSenders, LPCSTR pszRecipients)
{
    m_item.ticket = Wide(pszTicket);
    m_item.virusName = Wide(pszVirus);
    m_item.fileName = Wide(pszFile);
    m_item.extraText = Wide(pszExtra);
    m_item.senders = Wide(pszSenders);
    m_item.recipients = Wide(pszRecipients);
    m_item.blocked = wBlocked;
}

CDiskQuarantineInfo::~CDiskQuarantineInfo()
{
    if (m_pStream) m_pStream->Release();
}

// The new stream gets its reference before the old one is dropped, so setting the same stream
// again cannot destroy it in between. Null just clears the data.
void CDiskQuarantineInfo::SetData(IStream* pStream)
{
    if (pStream) pStream->AddRef();
    if (m_pStream) m_pStream->Release();
    m_pStream = pStream;
}

// Builds the complete record in memory, so that AppendRecord can write it in one call. It returns
// false when the encoder refuses the item, and moves the position of the caller's stream.
bool CDiskQuarantineInfo::Encode(std::string& bytes)
{
    m_item.data.clear();
    if (m_pStream) {
        STATSTG st{};
        DWORD cb = SUCCEEDED(m_pStream->Stat(&st, STATFLAG_NONAME)) ? st.cbSize.LowPart : 0;
        LARGE_INTEGER zero{};
        m_pStream->Seek(zero, STREAM_SEEK_SET, nullptr);
        m_item.data.assign(cb, 0);
        DWORD done = 0;
        while (done < cb) {
            ULONG got = 0;
            // Reads at most 16384 bytes at a time: a stream of 40000 bytes takes 16384, 16384 and
            // 7232. A read may return less than asked, so the loop goes by what was received.
            ULONG want = cb - done < 16384 ? cb - done : 16384;
            if (FAILED(m_pStream->Read(m_item.data.data() + done, want, &got)) || got == 0) break;
            done += got;
        }
    }
    auto rec = fernwick::EncodeExtentRecord(m_item);
    if (!rec) return false;
    m_dwDataLength = static_cast<DWORD>(m_item.data.size());
    bytes.assign(rec->begin(), rec->end());
    // The data now lives in the encoded bytes; dropping it here avoids holding a large attachment
    // twice during the write. Its length was taken before this.
    m_item.data.clear();
    return true;
}

DWORD CDiskQuarantineInfo::WriteToExtent()
{
    return CQtineExtentFiles::Instance().AppendRecord(*this);
}

CQtineExtentFiles& CQtineExtentFiles::Instance()
{
    static CQtineExtentFiles* s_p = new CQtineExtentFiles;  // never destroyed
    return *s_p;
}

// The sweep clock starts at construction, so the first sweep comes only after a full interval and
// not with the first record.
CQtineExtentFiles::CQtineExtentFiles() : m_dwLastSweep(GetTickCount())
{
    InitializeCriticalSection(&m_lock);
}

// Returns the folder with its trailing backslash, as callers append names directly. For a program
// in "C:\Prog\" that is "C:\Prog\QtineExt\", or "C:\Prog\" itself if the subfolder cannot be made.
// An unknown or cut-off module path gives an empty string, and no extent file is then created.
std::string CQtineExtentFiles::Folder()
{
    char exe[MAX_PATH] = {};
    DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    std::string path(exe, n);
    std::string dir = path.substr(0, path.find_last_of('\\') + 1);
    std::string ext = dir + "QtineExt";
    if (CreateDirectoryA(ext.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return ext + "\\";
    return dir;
}

// Walks the same name range that NewExtentFile hands out, which frees finished names for use
// again.
void CQtineExtentFiles::Sweep(const std::string& folder)
{
    for (DWORD i = 0; i < kNames; ++i) {
        char name[MAX_PATH];
        wsprintfA(name, "%sqExt%04x", folder.c_str(), static_cast<unsigned>(i));
        if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) DeleteIfFinished(name);
    }
}

// Call it with m_lock held, as GetCurrentFile does, since it changes the sweep time. pszName must
// have room for MAX_PATH characters and comes back empty on failure.
void CQtineExtentFiles::NewExtentFile(char* pszName)
{
    pszName[0] = 0;
    std::string folder = Folder();
    if (folder.empty()) return;
    // The unsigned difference stays right when the tick count wraps to zero. Sweeping before the
    // search lets names freed now be taken at once.
    if (GetTickCount() - m_dwLastSweep > CvxWaitMs(300000)) {
        m_dwLastSweep = GetTickCount();
        Sweep(folder);
    }
    for (DWORD i = 0; i < kNames; ++i) {
        char name[MAX_PATH];
        wsprintfA(name, "%sqExt%04x", folder.c_str(), static_cast<unsigned>(i));
        if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) continue;
        // CREATE_NEW fails if the file appeared after the check above, so a name is never shared
        // with another creator; the search goes on with the next one.
        HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) continue;
        CloseHandle(h);
        lstrcpynA(pszName, name, MAX_PATH);
        return;
    }
    // Every name taken: a temporary name in the same folder, never the current one.
    if (!GetTempFileNameA(folder.c_str(), "qExt", 0, pszName)) pszName[0] = 0;
}

void CQtineExtentFiles::GetCurrentFile(char* pszName)
{
    EnterCriticalSection(&m_lock);
    // The size is tested before a record is added, so a file can pass kMaxFileBytes by its last
    // record. If no new file can be made, m_bHaveCurrent stays false and the next call tries
    // again.
    if (!m_bHaveCurrent || m_dwBytes > kMaxFileBytes) {
        NewExtentFile(m_szCurrent);
        m_dwBytes = 0;
        m_bHaveCurrent = m_szCurrent[0] != 0;
    }
    lstrcpynA(pszName, m_szCurrent, MAX_PATH);
    LeaveCriticalSection(&m_lock);
}

// Returns 0 with the file name and offset set in the record, or a Windows error code. The lock is
// not held during the waiting and writing; exclusive write access to the file keeps appends apart.
DWORD CQtineExtentFiles::AppendRecord(CDiskQuarantineInfo& record)
{
    std::string bytes;
    if (!record.Encode(bytes)) {
        MTRACE("<CQtineExtentFiles::AppendRecord> record does not fit its fields");
        return ERROR_INVALID_DATA;
    }
    // Two extent files at most, 100 tries of 100 ms each.
    for (int file = 0; file < 2; ++file) {
        char name[MAX_PATH];
        GetCurrentFile(name);
        if (!name[0]) return ERROR_PATH_NOT_FOUND;
        HANDLE h = INVALID_HANDLE_VALUE;
        for (int tries = 0; tries < 100; ++tries) {
            // Sharing is for reading only, so a second writer fails to open and waits its turn.
            // This keeps the end position found below valid until the handle is closed.
            h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h != INVALID_HANDLE_VALUE) break;
            Sleep(CvxWaitMs(100));
        }
        if (h == INVALID_HANDLE_VALUE) {
            MTRACE("<CQtineExtentFiles::AppendRecord> cannot open %s <%x>", name, GetLastError());
            EnterCriticalSection(&m_lock);
            // Giving up the current file makes the next GetCurrentFile choose a new one for the
            // second round.
            m_bHaveCurrent = FALSE;
            LeaveCriticalSection(&m_lock);
            continue;
        }
        LARGE_INTEGER end{};
        LARGE_INTEGER zero{};
        SetFilePointerEx(h, zero, &end, FILE_END);
        DWORD put = 0;
        // The end must fit the 32-bit offset kept in the record. Write and flush both have to
        // succeed before the offset is given out. In a file of 1000 bytes, a record of 300 gets
        // offset 1000 and leaves the file at 1300.
        BOOL ok = end.QuadPart + bytes.size() < 0xFFFFFFFFull &&
                  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) && put == bytes.size() &&
                  FlushFileBuffers(h);
        if (!ok) {
            // A partial record is cut off again so the file keeps whole records.
            SetFilePointerEx(h, end, nullptr, FILE_BEGIN);
            SetEndOfFile(h);
        }
        CloseHandle(h);
        EnterCriticalSection(&m_lock);
        if (ok) m_dwBytes += put; else m_bHaveCurrent = FALSE;
        LeaveCriticalSection(&m_lock);
        if (!ok) continue;
        MultiByteToWideChar(CP_ACP, 0, name, -1, record.m_szExtentFile, MAX_PATH);
        record.m_dwRecordOffset = static_cast<DWORD>(end.QuadPart);
        return 0;
    }
    return ERROR_WRITE_FAULT;
}

// Does nothing without a ".fin" file, because then no record has been reported finished.
void CQtineExtentFiles::DeleteIfFinished(const char* pszExtentFile)
{
    std::string fin = std::string(pszExtentFile) + ".fin";
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
    // Write access is not shared, so the open fails while an append is in progress and the file is
    // left for a later sweep. Asking for DELETE also makes it fail where another handle does not
    // share deletion.
    HANDLE hExt = CreateFileA(pszExtentFile, GENERIC_READ | DELETE, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (hExt == INVALID_HANDLE_VALUE) return;
    HANDLE hFin = CreateFileA(fin.c_str(), GENERIC_READ | DELETE, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (hFin == INVALID_HANDLE_VALUE) {
        CloseHandle(hExt);
        return;
    }
    LARGE_INTEGER size{};
    std::vector<std::uint8_t> entries;
    // An unreadable size or entry list counts as not finished, so the extent file is kept. With a
    // size of 1300, entries covering only 0 to 1000 are not enough.
    bool done = GetFileSizeEx(hExt, &size) && ReadWhole(hFin, entries) &&
                fernwick::FinEntriesCover(fernwick::DecodeFinEntries(entries), static_cast<std::uint64_t>(size.QuadPart));
    CloseHandle(hFin);
    CloseHandle(hExt);
    if (done) {
        DeleteFileA(pszExtentFile);
        DeleteFileA(fin.c_str());
        MTRACE("<CQtineExtentFiles::DeleteIfFinished> deleted %s", pszExtentFile);
    }
}
