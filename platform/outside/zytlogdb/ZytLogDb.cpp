// The log database (see ZytLogDb.h): one text file per log name, appended
// under the machine-wide mutex "Global\ZytLogDbWrite" so records of several
// processes stay whole lines.
#include "ZytLogDb.h"
#include "LogRecord.h"
#include <mutex>
#include <string>

struct ZYTLOGDB {
    std::mutex lock;
    std::string name;
    std::string folder;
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

    std::string path;
    {
        std::lock_guard<std::mutex> l(log->lock);
        path = log->folder + "\\" + log->name + ".log";
    }
    CreateDirectoryA(DefaultFolder().c_str(), nullptr);
    HANDLE m = CreateMutexA(nullptr, FALSE, "Global\\ZytLogDbWrite");
    if (!m) return GetLastError();
    DWORD w = WaitForSingleObject(m, 30000);   // bounded: holders only append one line
    if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) {
        CloseHandle(m);
        return w == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError();
    }
    DWORD err = 0;
    HANDLE f = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) err = GetLastError();
    else {
        DWORD written = 0;
        if (!WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) err = GetLastError();
        else if (written != line.size()) err = ERROR_WRITE_FAULT;
        else if (!FlushFileBuffers(f)) err = GetLastError();
        CloseHandle(f);
    }
    ReleaseMutex(m);
    CloseHandle(m);
    if (!err)
        if (HANDLE s = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, ZYTLOGDB_RECORD_SEMAPHORE)) {
            ReleaseSemaphore(s, 1, nullptr);
            CloseHandle(s);
        }
    return err;
}

void WINAPI ZytLogDbClose(HZYTLOGDB log)
{
    delete log;
}
