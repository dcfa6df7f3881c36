// The process object of the performance data: Wine's HKEY_PERFORMANCE_DATA
// lists no process, so a program that looks for another one by name there
// finds nothing. RegQueryValueExA on HKEY_PERFORMANCE_DATA for "Global" or
// an index list naming the process object (230) answers a performance-data
// block as Windows lays it out ("PERF" signature, this computer's name)
// with that object: one instance per running process, named as Windows
// names them (the program's file name without its extension), each with
// its "ID Process" counter (784). The English texts, which Wine serves for
// "Perflib\009" itself (HKEY_PERFORMANCE_TEXT, a fixed list without any
// object), get the names of that object and counter. Every other query goes
// to Wine (the performance data of this computer by its names:
// OwnUncPath.cpp).
// Thread-safe: each query takes its own snapshot.
#include "ImportReplace.h"

#include <tlhelp32.h>
#include <winperf.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" __attribute__((used)) const int cvx_win32_anchor_perfdata __asm__("cvx_win32_anchor_perfdata") = 0;

namespace {

constexpr DWORD kProcessObject = 230;
constexpr DWORD kIdProcessCounter = 784;

struct Instance {
    std::wstring name;
    DWORD pid;
};

std::vector<Instance> Processes()
{
    std::vector<Instance> out;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return out;
    PROCESSENTRY32W pe = {};
    pe.dwSize = sizeof pe;
    for (BOOL more = Process32FirstW(snap, &pe); more; more = Process32NextW(snap, &pe)) {
        std::wstring name = pe.szExeFile;
        size_t slash = name.find_last_of(L"\\/");
        if (slash != std::wstring::npos) name.erase(0, slash + 1);
        size_t dot = name.rfind(L'.');
        if (dot != std::wstring::npos && dot > 0) name.erase(dot);
        out.push_back({name, pe.th32ProcessID});
    }
    CloseHandle(snap);
    return out;
}

size_t Align8(size_t n) { return (n + 7) & ~size_t(7); }

template <class T>
T* At(std::vector<BYTE>& buf, size_t offset)
{
    return reinterpret_cast<T*>(buf.data() + offset);
}

// The block with the process object.
std::vector<BYTE> ProcessBlock()
{
    std::vector<BYTE> buf;
    WCHAR computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD cch = MAX_COMPUTERNAME_LENGTH + 1;
    GetComputerNameW(computer, &cch);
    const size_t nameBytes = (cch + 1) * sizeof(WCHAR);
    const size_t header = Align8(sizeof(PERF_DATA_BLOCK) + nameBytes);
    buf.resize(header);
    auto* block = At<PERF_DATA_BLOCK>(buf, 0);
    memcpy(block->Signature, L"PERF", 4 * sizeof(WCHAR));
    block->LittleEndian = 1;
    block->Version = PERF_DATA_VERSION;
    block->Revision = PERF_DATA_REVISION;
    block->HeaderLength = DWORD(header);
    block->NumObjectTypes = 1;
    block->DefaultObject = LONG(kProcessObject);
    GetSystemTime(&block->SystemTime);
    QueryPerformanceCounter(&block->PerfTime);
    QueryPerformanceFrequency(&block->PerfFreq);
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    block->PerfTime100nSec.LowPart = ft.dwLowDateTime;
    block->PerfTime100nSec.HighPart = LONG(ft.dwHighDateTime);
    block->SystemNameLength = DWORD(nameBytes);
    block->SystemNameOffset = sizeof(PERF_DATA_BLOCK);
    memcpy(buf.data() + sizeof(PERF_DATA_BLOCK), computer, nameBytes);

    const size_t object = buf.size();
    const size_t definition = sizeof(PERF_OBJECT_TYPE) + sizeof(PERF_COUNTER_DEFINITION);
    buf.resize(object + definition);
    const std::vector<Instance> processes = Processes();
    {
        auto* obj = At<PERF_OBJECT_TYPE>(buf, object);
        obj->DefinitionLength = DWORD(definition);
        obj->HeaderLength = sizeof(PERF_OBJECT_TYPE);
        obj->ObjectNameTitleIndex = kProcessObject;
        obj->ObjectHelpTitleIndex = kProcessObject + 1;
        obj->DetailLevel = PERF_DETAIL_NOVICE;
        obj->NumCounters = 1;
        obj->DefaultCounter = 0;
        obj->NumInstances = LONG(processes.size());
        obj->PerfTime = block->PerfTime;
        obj->PerfFreq = block->PerfFreq;
        auto* counter = At<PERF_COUNTER_DEFINITION>(buf, object + sizeof(PERF_OBJECT_TYPE));
        counter->ByteLength = sizeof(PERF_COUNTER_DEFINITION);
        counter->CounterNameTitleIndex = kIdProcessCounter;
        counter->CounterHelpTitleIndex = kIdProcessCounter + 1;
        counter->DetailLevel = PERF_DETAIL_ADVANCED;
        counter->CounterType = PERF_COUNTER_RAWCOUNT;
        counter->CounterSize = sizeof(DWORD);
        counter->CounterOffset = sizeof(PERF_COUNTER_BLOCK);
    }
    const DWORD counterBlock = DWORD(Align8(sizeof(PERF_COUNTER_BLOCK) + sizeof(DWORD)));
    for (const Instance& p : processes) {
        const size_t at = buf.size();
        const size_t nameLen = (p.name.size() + 1) * sizeof(WCHAR);
        const size_t length = Align8(sizeof(PERF_INSTANCE_DEFINITION) + nameLen);
        buf.resize(at + length + counterBlock);
        auto* inst = At<PERF_INSTANCE_DEFINITION>(buf, at);
        inst->ByteLength = DWORD(length);
        inst->UniqueID = PERF_NO_UNIQUE_ID;
        inst->NameOffset = sizeof(PERF_INSTANCE_DEFINITION);
        inst->NameLength = DWORD(nameLen);
        memcpy(buf.data() + at + sizeof(PERF_INSTANCE_DEFINITION), p.name.c_str(), nameLen);
        At<PERF_COUNTER_BLOCK>(buf, at + length)->ByteLength = counterBlock;
        memcpy(buf.data() + at + length + sizeof(PERF_COUNTER_BLOCK), &p.pid, sizeof(DWORD));
    }
    At<PERF_OBJECT_TYPE>(buf, object)->TotalByteLength = DWORD(buf.size() - object);
    At<PERF_DATA_BLOCK>(buf, 0)->TotalByteLength = DWORD(buf.size());
    return buf;
}

// "Global", or a list of indexes (blank-separated) naming the process object.
bool AsksForProcesses(LPCSTR value)
{
    if (!value) return false;
    if (lstrcmpiA(value, "Global") == 0) return true;
    const char* p = value;
    while (*p) {
        while (*p == ' ') ++p;
        if (!*p) break;
        DWORD n = 0;
        const char* start = p;
        while (*p >= '0' && *p <= '9') n = n * 10 + DWORD(*p++ - '0');
        if (p == start || (*p && *p != ' ')) return false;  // "Foreign", "Costly", ...
        if (n == kProcessObject) return true;
    }
    return false;
}

// Answers `bytes` as a registry value of the type.
LONG Answer(const std::vector<BYTE>& bytes, DWORD valueType, LPDWORD type, LPBYTE data, LPDWORD cbData)
{
    if (!cbData) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    if (type) *type = valueType;
    const DWORD have = *cbData;
    *cbData = DWORD(bytes.size());
    if (!data) return ERROR_SUCCESS;
    if (have < bytes.size()) return ERROR_MORE_DATA;
    memcpy(data, bytes.data(), bytes.size());
    return ERROR_SUCCESS;
}

using QueryFn = decltype(&RegQueryValueExA);

// Wine's English texts ("index\0text\0...\0") with the process object's
// pairs added before the list's end.
LONG Texts(QueryFn real, LPCSTR value, LPDWORD type, LPBYTE data, LPDWORD cbData)
{
    std::vector<BYTE> wine(4096);
    DWORD cb = DWORD(wine.size()), t = 0;
    LONG r;
    while ((r = real(HKEY_PERFORMANCE_TEXT, value, nullptr, &t, wine.data(), &cb)) == ERROR_MORE_DATA) {
        wine.resize(wine.size() * 2);
        cb = DWORD(wine.size());
    }
    if (r != ERROR_SUCCESS || t != REG_MULTI_SZ) return real(HKEY_PERFORMANCE_TEXT, value, nullptr, type, data, cbData);
    wine.resize(cb);
    while (!wine.empty() && wine.back() == 0) wine.pop_back();
    if (!wine.empty()) wine.push_back(0);
    const bool help = lstrcmpiA(value, "Help") == 0;
    const char* ours = help ? "231\0The Process object type is created when a program is run.\0"
                              "785\0ID Process is the unique identifier of this process.\0"
                            : "230\0Process\0" "784\0ID Process\0";
    const size_t n = 4;  // two pairs
    const char* p = ours;
    for (size_t i = 0; i < n; ++i, p += strlen(p) + 1) wine.insert(wine.end(), p, p + strlen(p) + 1);
    wine.push_back(0);
    return Answer(wine, REG_MULTI_SZ, type, data, cbData);
}

LONG WINAPI CvxRegQueryValueExA(HKEY key, LPCSTR value, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cbData)
{
    static const auto real = CvxSystemFn<QueryFn>("advapi32.dll", "RegQueryValueExA");
    if (key == HKEY_PERFORMANCE_TEXT && value &&
        (lstrcmpiA(value, "Counter") == 0 || lstrcmpiA(value, "Counters") == 0 || lstrcmpiA(value, "Help") == 0))
        return Texts(real, value, type, data, cbData);
    if (key != HKEY_PERFORMANCE_DATA || !AsksForProcesses(value)) return real(key, value, reserved, type, data, cbData);
    if (!cbData) return ERROR_INVALID_PARAMETER;
    return Answer(ProcessBlock(), REG_BINARY, type, data, cbData);
}

}  // namespace

CVX_REPLACE_IMPORT(RegQueryValueExA, 24, CvxRegQueryValueExA)
