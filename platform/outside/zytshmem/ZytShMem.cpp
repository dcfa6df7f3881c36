// ZytShMem.dll stand-in: blocks from the process heap's global allocator;
// every submitted block is appended to the record file and then freed (the
// submitter hands it over). Thread-safe: appends are serialised by a mutex.
#include "ZytShMem.h"
#include <cstring>

namespace {

void Record(const void* data, DWORD size)
{
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "ZytShMemRecord");
    if (mutex) WaitForSingleObject(mutex, INFINITE);
    HANDLE f = CreateFileA(ZytShMemRecordFile().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
        char head[8] = {'Z', 'S', 'H', 'M'};
        std::memcpy(head + 4, &size, 4);
        DWORD put;
        WriteFile(f, head, 8, &put, nullptr);
        if (size) WriteFile(f, data, size, &put, nullptr);
        CloseHandle(f);
    }
    if (mutex) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
}

} // namespace

extern "C" {

int __cdecl PP_Initialize() { return 1; }
void __cdecl PP_Uninitialize() {}
HANDLE __cdecl ZytMemAlloc(UINT, DWORD size) { return GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size); }
void* __cdecl ZytMemLock(HANDLE block) { return block ? GlobalLock(block) : nullptr; }
BOOL __cdecl ZytMemUnlock(HANDLE block) { return block ? GlobalUnlock(block) : FALSE; }
HANDLE __cdecl ZytMemFree(HANDLE block) { return block ? GlobalFree(block) : nullptr; }
HANDLE __cdecl ZytMemHandle(const void* p) { return GlobalHandle(p); }
HANDLE __cdecl ZytMemReAlloc(HANDLE block, DWORD size, UINT) { return GlobalReAlloc(block, size, GMEM_MOVEABLE); }
DWORD __cdecl ZytMemSize(HANDLE block) { return static_cast<DWORD>(GlobalSize(block)); }

int __cdecl PP_SubmitNewData(HANDLE block)
{
    void* p = block ? GlobalLock(block) : nullptr;
    if (!p) return 0;
    Record(p, static_cast<DWORD>(GlobalSize(block)));
    GlobalUnlock(block);
    GlobalFree(block);
    return 1;
}

} // extern "C"
