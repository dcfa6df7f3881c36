// Directory change notifications that keep what happens between two waits:
// Windows records a change that comes after the handle was signalled and
// before FindNextChangeNotification, which then leaves the handle signalled
// at once; Wine forgets it, so a watcher that rescans and then re-arms misses
// a file written during its scan. Here each handle is an event completed by
// an overlapped ReadDirectoryChangesW on the folder, which Wine queues
// between requests. Thread-safe.
#include "ImportReplace.h"

#include <map>
#include <memory>
#include <mutex>

extern "C" __attribute__((used)) const int cvx_win32_anchor_changenotify __asm__(
    "cvx_win32_anchor_changenotify") = 0;

namespace {

struct Watch {
    HANDLE folder = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    DWORD filter = 0;
    OVERLAPPED ov{};
    alignas(DWORD) char buffer[16384];
    bool pending = false;

    // Issues the next request; a change queued since the last one completes it at once.
    bool Arm()
    {
        ResetEvent(event);
        ov = OVERLAPPED{};
        ov.hEvent = event;
        pending = ReadDirectoryChangesW(folder, buffer, sizeof buffer, FALSE, filter, nullptr, &ov, nullptr) != 0;
        return pending;
    }
    // Waits for the outstanding request to end, so the buffer is free.
    void Finish()
    {
        DWORD n = 0;
        if (pending) GetOverlappedResult(folder, &ov, &n, TRUE);
        pending = false;
    }
    ~Watch()
    {
        if (folder != INVALID_HANDLE_VALUE) {
            // A request issued by another thread is cancelled by CancelIoEx
            // (not declared for this system's version, so found by name).
            using CancelIoExFn = BOOL(WINAPI*)(HANDLE, LPOVERLAPPED);
            static const auto cancelEx = CvxSystemFn<CancelIoExFn>("kernel32.dll", "CancelIoEx");
            if (pending && !(cancelEx && cancelEx(folder, &ov))) CancelIo(folder);
            Finish();
            CloseHandle(folder);
        }
        if (event) CloseHandle(event);
    }
};

std::mutex g_lock;
std::map<HANDLE, std::unique_ptr<Watch>>& Watches()
{
    static auto* m = new std::map<HANDLE, std::unique_ptr<Watch>>;
    return *m;
}

HANDLE WINAPI CvxFindFirstChangeNotificationA(LPCSTR pszPath, BOOL bWatchSubtree, DWORD dwNotifyFilter)
{
    // Wine's folder requests do not see below the folder: a whole tree is left to Wine.
    if (bWatchSubtree)
        return CvxSystemFn<decltype(&CvxFindFirstChangeNotificationA)>("kernel32.dll", "FindFirstChangeNotificationA")(
            pszPath, bWatchSubtree, dwNotifyFilter);
    auto w = std::make_unique<Watch>();
    w->filter = dwNotifyFilter;
    w->folder = CreateFileA(pszPath, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (w->folder == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    w->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!w->event || !w->Arm()) {
        DWORD e = GetLastError();
        w.reset();
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = w->event;
    std::lock_guard<std::mutex> guard(g_lock);
    Watches()[h] = std::move(w);
    return h;
}

BOOL WINAPI CvxFindNextChangeNotification(HANDLE hChange)
{
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Watches().find(hChange);
    if (it == Watches().end())
        return CvxSystemFn<decltype(&CvxFindNextChangeNotification)>("kernel32.dll", "FindNextChangeNotification")(hChange);
    Watch& w = *it->second;
    // Still waiting for a change: the handle stays as it is.
    if (w.pending && !HasOverlappedIoCompleted(&w.ov)) return TRUE;
    w.Finish();
    return w.Arm() ? TRUE : FALSE;
}

BOOL WINAPI CvxFindCloseChangeNotification(HANDLE hChange)
{
    std::unique_ptr<Watch> w;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = Watches().find(hChange);
        if (it == Watches().end())
            return CvxSystemFn<decltype(&CvxFindCloseChangeNotification)>("kernel32.dll",
                                                                          "FindCloseChangeNotification")(hChange);
        w = std::move(it->second);
        Watches().erase(it);
    }
    return TRUE;
}

}  // namespace

CVX_REPLACE_IMPORT(FindFirstChangeNotificationA, 12, CvxFindFirstChangeNotificationA)
CVX_REPLACE_IMPORT(FindNextChangeNotification, 4, CvxFindNextChangeNotification)
CVX_REPLACE_IMPORT(FindCloseChangeNotification, 4, CvxFindCloseChangeNotification)
