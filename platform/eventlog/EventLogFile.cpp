// The Application log file under the prefix's Windows folder. A named mutex
// orders every append and read across processes; an append is one WriteFile
// of the whole record, and a failed or short write is cut off again.
#include "EventLogFile.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace cvx::eventlog {
namespace {

constexpr wchar_t kMutexName[] = L"Global\\CvxEventLog.Application";
// A holder that never releases would stall every writer of the machine.
constexpr DWORD kLockTimeoutMs = 30000;

class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle()
    {
        if (h_) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HANDLE h_;
};

// Holds the log's mutex. A holder that died mid-append (WAIT_ABANDONED)
// leaves at most a torn tail, which the next append cuts off.
class LogLock {
public:
    LogLock() : mutex_(CreateMutexW(nullptr, FALSE, kMutexName))
    {
        if (!mutex_) {
            error_ = GetLastError();
            return;
        }
        DWORD w = WaitForSingleObject(mutex_.get(), kLockTimeoutMs);
        if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED)
            held_ = true;
        else
            error_ = w == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError();
    }
    ~LogLock()
    {
        if (held_) ReleaseMutex(mutex_.get());
    }
    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;
    DWORD error() const { return error_; }

private:
    Handle mutex_;
    bool held_ = false;
    DWORD error_ = ERROR_SUCCESS;
};

DWORD SeekTo(HANDLE f, std::uint64_t at)
{
    LARGE_INTEGER li;
    li.QuadPart = static_cast<LONGLONG>(at);
    return SetFilePointerEx(f, li, nullptr, FILE_BEGIN) ? ERROR_SUCCESS : GetLastError();
}

DWORD ReadAt(HANDLE f, std::uint64_t at, std::vector<std::uint8_t>& out)
{
    if (DWORD e = SeekTo(f, at)) return e;
    std::size_t done = 0;
    while (done < out.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1u << 20));
        DWORD got = 0;
        if (!ReadFile(f, out.data() + done, chunk, &got, nullptr)) return GetLastError();
        if (got == 0) return ERROR_HANDLE_EOF;
        done += got;
    }
    return ERROR_SUCCESS;
}

DWORD WriteAt(HANDLE f, std::uint64_t at, const std::vector<std::uint8_t>& bytes)
{
    if (DWORD e = SeekTo(f, at)) return e;
    DWORD put = 0;
    if (!WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr)) return GetLastError();
    return put == bytes.size() ? ERROR_SUCCESS : ERROR_DISK_FULL;
}

DWORD Truncate(HANDLE f, std::uint64_t at)
{
    if (DWORD e = SeekTo(f, at)) return e;
    return SetEndOfFile(f) ? ERROR_SUCCESS : GetLastError();
}

DWORD FileSize(HANDLE f, std::uint64_t& size)
{
    LARGE_INTEGER li;
    if (!GetFileSizeEx(f, &li)) return GetLastError();
    size = static_cast<std::uint64_t>(li.QuadPart);
    return ERROR_SUCCESS;
}

DWORD ReadWhole(HANDLE f, std::vector<std::uint8_t>& bytes)
{
    std::uint64_t size = 0;
    if (DWORD e = FileSize(f, size)) return e;
    if (size > SIZE_MAX / 2) return ERROR_NOT_ENOUGH_MEMORY;
    bytes.resize(static_cast<std::size_t>(size));
    return ReadAt(f, 0, bytes);
}

// The number of the log's last record (0 for none) and where the next record
// goes; cuts off a torn tail. Cheap when the file has a log's header and the
// last record ends the file, which its trailing length shows; otherwise the
// whole file is scanned.
DWORD FindEnd(HANDLE f, std::uint32_t& lastNumber, std::uint64_t& end)
{
    std::uint64_t size = 0;
    if (DWORD e = FileSize(f, size)) return e;
    if (size >= kFileHeaderSize + kRecordMinSize) {
        std::vector<std::uint8_t> header(kFileHeaderSize), tail(4);
        if (DWORD e = ReadAt(f, 0, header)) return e;
        if (DWORD e = ReadAt(f, size - 4, tail)) return e;
        std::uint32_t length = tail[0] | (tail[1] << 8) | (tail[2] << 16) | (static_cast<std::uint32_t>(tail[3]) << 24);
        if (length >= kRecordMinSize && length <= size - kFileHeaderSize) {
            std::vector<std::uint8_t> last(length);
            if (DWORD e = ReadAt(f, size - length, last)) return e;
            Decoded d = DecodeRecord(last);
            if (d.status == DecodeStatus::Ok && header == FileHeader()) {
                lastNumber = d.record.recordNumber;
                end = size;
                return ERROR_SUCCESS;
            }
        }
    }

    std::vector<std::uint8_t> bytes;
    if (DWORD e = ReadWhole(f, bytes)) return e;
    LogScan scan = ScanLog(bytes);
    if (scan.validEnd == 0) {
        // Not our header: this is no log to write into.
        if (!scan.tornTail) return ERROR_EVENTLOG_FILE_CORRUPT;
        if (DWORD e = Truncate(f, 0)) return e;
        if (DWORD e = WriteAt(f, 0, FileHeader())) {
            Truncate(f, 0);
            return e;
        }
        lastNumber = 0;
        end = kFileHeaderSize;
        return ERROR_SUCCESS;
    }
    // Only an unfinished append is cut off; damaged bytes stay for whoever
    // examines them, and readers find the records after them again.
    end = scan.tornTail ? scan.validEnd : bytes.size();
    if (scan.tornTail)
        if (DWORD e = Truncate(f, end)) return e;
    lastNumber = scan.records.empty() ? 0 : scan.records.back().recordNumber;
    return ERROR_SUCCESS;
}

DWORD AppendLocked(EventRecord& record)
{
    std::wstring path = LogPath();
    CreateDirectoryW(path.substr(0, path.rfind(L'\\')).c_str(), nullptr);
    // Readers may look on; no second writer may open the file.
    Handle f(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return GetLastError();

    std::uint32_t lastNumber = 0;
    std::uint64_t end = 0;
    if (DWORD e = FindEnd(f.get(), lastNumber, end)) return e;

    record.recordNumber = lastNumber + 1;
    record.timeWritten = NowSince1970();
    auto bytes = EncodeRecord(record);
    if (!bytes) return ERROR_INVALID_PARAMETER;
    if (DWORD e = WriteAt(f.get(), end, *bytes)) {
        Truncate(f.get(), end);
        return e;
    }
    return ERROR_SUCCESS;
}

DWORD ReadLocked(std::vector<EventRecord>& records)
{
    Handle f(CreateFileW(LogPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) {
        DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS : e;
    }
    std::vector<std::uint8_t> bytes;
    if (DWORD e = ReadWhole(f.get(), bytes)) return e;
    LogScan scan = ScanLog(bytes);
    records = std::move(scan.records);
    // A torn tail is an append that died; the records before it are whole.
    return scan.damaged ? ERROR_EVENTLOG_FILE_CORRUPT : ERROR_SUCCESS;
}

}  // namespace

std::uint32_t NowSince1970()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    return static_cast<std::uint32_t>((t.QuadPart - 116444736000000000ULL) / 10000000ULL);
}

std::wstring LogPath()
{
    wchar_t dir[MAX_PATH];
    UINT n = GetSystemWindowsDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return L"C:\\WINDOWS\\EventLog\\Application.evl";
    std::wstring path(dir, n);
    if (path.back() != L'\\') path += L'\\';
    return path + L"EventLog\\Application.evl";
}

DWORD AppendRecord(EventRecord& record)
{
    try {
        LogLock lock;
        if (lock.error()) return lock.error();
        return AppendLocked(record);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

DWORD ReadAll(std::vector<EventRecord>& records)
{
    records.clear();
    try {
        LogLock lock;
        if (lock.error()) return lock.error();
        return ReadLocked(records);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

DWORD ReadSource(std::u16string_view source, std::vector<EventRecord>& records)
{
    std::vector<EventRecord> all;
    DWORD e = ReadAll(all);
    records.clear();
    std::wstring wanted = ToWide(source);
    for (auto& r : all)
        if (lstrcmpiW(ToWide(r.source).c_str(), wanted.c_str()) == 0) records.push_back(std::move(r));
    return e;
}

}  // namespace cvx::eventlog
