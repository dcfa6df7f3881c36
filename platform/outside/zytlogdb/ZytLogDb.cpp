// The log database (see ZytLogDb.h): one text file per log name, appended
// under the machine-wide lock ZYTLOGDB_WRITE_LOCK so records of several
// processes stay whole lines. A log handle keeps its file and the lock's
// section open between records: a record costs one write, not an open, a
// flush and a close of its file, and the lock, free, no call at all (a
// mutex would cost two round trips to the Wine server for every record).
#include "ZytLogDb.h"
#include "LogRecord.h"
#include <mutex>
#include <string>

struct ZYTLOGDB {
    std::mutex lock;  // the fields below and each write through them
    std::string name;
    std::string folder;
    HANDLE file = INVALID_HANDLE_VALUE;  // of folder\name.log, opened at the first record
    HANDLE section = nullptr;          // the machine-wide lock's
    volatile LONG* holder = nullptr;   // its word: the appending process
};

namespace {

bool PlainName(const std::string& n)
{
    if (n.empty() || n.size() > 64 || n == "." || n == "..") return false;
    for (unsigned char c : n)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' ||
              c == '_' || c == '-'))
            return false;
    return true;
}

std::string DefaultFolder()
{
    char dir[MAX_PATH];
    UINT n = GetWindowsDirectoryA(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "C:\\windows\\ZytLog";
    return std::string(dir, n) + "\\ZytLog";
}

std::string Text(const char* s) { return s ? s : ""; }

void CloseFile(ZYTLOGDB* log)
{
    if (log->file != INVALID_HANDLE_VALUE) CloseHandle(log->file);
    log->file = INVALID_HANDLE_VALUE;
}

// Whether the process of the id still runs.
bool Alive(DWORD pid)
{
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

// Takes the machine-wide lock: the word goes from 0 to this process's id.
// A busy lock is waited for by yielding; every 100 ms its holder is looked
// at, and a lock whose process has ended is taken over. False after 30 s
// (holders only append one line).
bool LockAppends(ZYTLOGDB* log)
{
    if (!log->holder) {
        log->section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, ZYTLOGDB_WRITE_LOCK);
        void* view = log->section ? MapViewOfFile(log->section, FILE_MAP_WRITE, 0, 0, 4096) : nullptr;
        if (!view) {
            if (log->section) CloseHandle(log->section);
            log->section = nullptr;
            return false;
        }
        log->holder = static_cast<volatile LONG*>(view);
    }
    const LONG me = static_cast<LONG>(GetCurrentProcessId());
    const DWORD start = GetTickCount();
    DWORD looked = start;
    for (unsigned spins = 0;; ++spins) {
        const LONG was = InterlockedCompareExchange(log->holder, me, 0);
        if (was == 0) return true;
        const DWORD now = GetTickCount();
        if (now - start > 30000) return false;
        if (now - looked >= 100) {
            looked = now;
            if (was != me && !Alive(static_cast<DWORD>(was))) InterlockedCompareExchange(log->holder, 0, was);
        }
        if (spins < 100)
            SwitchToThread();
        else
            Sleep(1);
    }
}

void UnlockAppends(ZYTLOGDB* log) { InterlockedExchange(log->holder, 0); }

// One append of the whole line to the log's file, opened (with its folder)
// when it is not open yet; a failed write is tried once more on the file
// opened again. Under log->lock and the machine-wide lock.
DWORD Append(ZYTLOGDB* log, const std::string& line)
{
    DWORD err = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (log->file == INVALID_HANDLE_VALUE) {
            if (log->folder == DefaultFolder()) CreateDirectoryA(log->folder.c_str(), nullptr);
            const std::string path = log->folder + "\\" + log->name + ".log";
            log->file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (log->file == INVALID_HANDLE_VALUE) return GetLastError();
        }
        DWORD written = 0;
        if (WriteFile(log->file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
            written == line.size())
            return 0;
        err = written == 0 ? GetLastError() : ERROR_WRITE_FAULT;
        CloseFile(log);
        if (written != 0) break;  // part of the line is in the file: not written twice
    }
    return err;
}

} // namespace

HZYTLOGDB WINAPI ZytLogDbOpenA(const char* name)
{
    std::string n = name && *name ? name : "Application";
    if (!PlainName(n)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    auto* log = new (std::nothrow) ZYTLOGDB;
    if (!log) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    log->name = n;
    log->folder = DefaultFolder();
    return log;
}

BOOL WINAPI ZytLogDbSetFolderA(HZYTLOGDB log, const char* folder)
{
    if (!log || !folder || !*folder) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string f = folder;
    while (f.size() > 3 && (f.back() == '\\' || f.back() == '/')) f.pop_back();
    if (!CreateDirectoryA(f.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return FALSE;
    std::lock_guard<std::mutex> l(log->lock);
    if (log->folder != f) CloseFile(log);
    log->folder = f;
    return TRUE;
}

DWORD WINAPI ZytLogDbGetFileA(HZYTLOGDB log, char* path, DWORD cch)
{
    if (!log) return 0;
    std::lock_guard<std::mutex> l(log->lock);
    std::string p = log->folder + "\\" + log->name + ".log";
    if (path && cch) lstrcpynA(path, p.c_str(), static_cast<int>(cch));
    return static_cast<DWORD>(p.size());
}

DWORD WINAPI ZytLogDbWrite(HZYTLOGDB log, const ZYTLOGDB_RECORD* r)
{
    if (!log || !r || r->cbSize != sizeof(ZYTLOGDB_RECORD) ||
        (r->kind != zytlog::kKindAppLog && r->kind != zytlog::kKindTrace))
        return ERROR_INVALID_PARAMETER;
    zytlog::LogRecord rec;
    rec.kind = r->kind;
    rec.time = r->time;
    rec.firstName = Text(r->firstName);
    rec.secondName = Text(r->secondName);
    rec.computer = Text(r->computer);
    rec.source = Text(r->source);
    rec.text = Text(r->text);
    if (r->kind == zytlog::kKindTrace) {
        rec.file = Text(r->file);
        rec.extra = Text(r->extra);
        rec.line = r->line;
        rec.thread = r->thread;
    } else {
        rec.data = Text(r->data);
        rec.messageClass = r->messageClass;
    }
    std::string line = zytlog::FormatLogLine(rec) + "\r\n";

    std::lock_guard<std::mutex> l(log->lock);
    if (!LockAppends(log)) return log->holder ? ERROR_TIMEOUT : GetLastError();
    const DWORD err = Append(log, line);
    UnlockAppends(log);
    // The test hook is looked up at each record, never kept: a kept handle
    // would hold the semaphore, and its count, past its test.
    if (!err)
        if (HANDLE s = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, ZYTLOGDB_RECORD_SEMAPHORE)) {
            ReleaseSemaphore(s, 1, nullptr);
            CloseHandle(s);
        }
    return err;
}

void WINAPI ZytLogDbClose(HZYTLOGDB log)
{
    if (!log) return;
    CloseFile(log);
    if (log->holder) UnmapViewOfFile(const_cast<LONG*>(log->holder));
    if (log->section) CloseHandle(log->section);
    delete log;
}
