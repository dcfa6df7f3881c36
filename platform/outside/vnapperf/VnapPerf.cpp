// vnapperf.dll stand-in: appends "counter amount" per IncCounter call to its
// record file. Thread-safe: appends are serialised by a mutex.
#include "VnapPerf.h"
#include <cstdio>

extern "C" void __cdecl IncCounter(DWORD counter, DWORD amount)
{
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "VnapPerfRecord");
    if (mutex) WaitForSingleObject(mutex, INFINITE);
    HANDLE f = CreateFileA(VnapPerfRecordFile().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
        char line[32];
        int n = std::snprintf(line, sizeof line, "%lu %lu\n", static_cast<unsigned long>(counter),
                              static_cast<unsigned long>(amount));
        DWORD put;
        WriteFile(f, line, static_cast<DWORD>(n), &put, nullptr);
        CloseHandle(f);
    }
    if (mutex) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
}
