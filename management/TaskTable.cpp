// The server's table of started tasks.
#include "TaskTable.h"

#include "ExeModule.h"

#include <map>
#include <mutex>

namespace {

struct Task {
    HANDLE hProcess = nullptr;
    HANDLE hWait = nullptr;  // registered wait that drops the module lock at the program's end
    TaskKind kind = TaskKind::Scan;
    LONG lLocked = 0;        // 1 while this record holds a module lock
};

std::mutex g_mutex;
std::map<DWORD, Task*> g_tasks;

void DropLock(Task* p)
{
    if (InterlockedExchange(&p->lLocked, 0)) _Module.Unlock();
}

void CALLBACK ProgramEnded(void* pv, BOOLEAN) { DropLock(static_cast<Task*>(pv)); }

void Free(Task* p)
{
    if (p->hWait) UnregisterWaitEx(p->hWait, INVALID_HANDLE_VALUE);  // waits for a running callback
    DropLock(p);
    CloseHandle(p->hProcess);
    delete p;
}

}  // namespace

bool RecordTask(DWORD dwCookie, HANDLE hProcess, TaskKind kind)
{
    Task* p = new (std::nothrow) Task;
    if (!p) {
        CloseHandle(hProcess);
        return false;
    }
    p->hProcess = hProcess;
    p->kind = kind;
    p->lLocked = 1;
    _Module.Lock();
    if (!RegisterWaitForSingleObject(&p->hWait, hProcess, ProgramEnded, p, INFINITE, WT_EXECUTEONLYONCE)) {
        p->hWait = nullptr;
        DropLock(p);  // not watched: it cannot keep the server
    }
    Task* pOld = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_tasks.find(dwCookie);
        if (it != g_tasks.end()) pOld = it->second;  // an id of a freed-up old record
        g_tasks[dwCookie] = p;
    }
    if (pOld) Free(pOld);
    return true;
}

bool ForgetTask(DWORD dwCookie)
{
    Task* p = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_tasks.find(dwCookie);
        if (it == g_tasks.end()) return false;
        p = it->second;
        g_tasks.erase(it);
    }
    Free(p);
    return true;
}

bool FindTask(DWORD dwCookie, TaskKind* pKind)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_tasks.find(dwCookie);
    if (it == g_tasks.end()) return false;
    if (pKind) *pKind = it->second->kind;
    return true;
}

HANDLE TaskProcess(DWORD dwCookie)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_tasks.find(dwCookie);
    HANDLE h = nullptr;
    if (it != g_tasks.end())
        DuplicateHandle(GetCurrentProcess(), it->second->hProcess, GetCurrentProcess(), &h, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
    return h;
}
