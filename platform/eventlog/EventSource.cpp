// RegisterEventSourceA, ReportEventA and DeregisterEventSource for every
// caller in a module that links this library (see platform/win32/
// ImportReplace.h): the events land in the prefix's Application log.
// Thread-safe; a handle is a registered source checked against a live set.
#include "EventLogFile.h"

#include "../win32/ImportReplace.h"

#include <mutex>
#include <new>
#include <set>

// Named by the library's -u link option, so this object is always linked in.
extern "C" __attribute__((used)) const int cvx_eventlog_anchor __asm__("cvx_eventlog_anchor") = 0;

namespace cvx::eventlog {
namespace {

struct EventSource {
    std::u16string name;
};

// Function-local statics: product code registers sources from global
// constructors, before this file's own globals would be built.
std::mutex& SourcesLock()
{
    static std::mutex m;
    return m;
}

std::set<EventSource*>& Sources()
{
    static std::set<EventSource*> s;
    return s;
}

std::u16string FromAnsi(const char* s)
{
    if (!s || !*s) return {};
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    if (n <= 1) return {};
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
    w.resize(static_cast<std::size_t>(n - 1));
    return FromWide(w);
}

std::u16string ComputerName()
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &n)) return {};
    return FromWide(std::wstring_view(name, n));
}

// NULL, "", the own name and its UNC form "\\NAME" all mean this computer.
bool IsLocalServer(const char* server)
{
    if (!server || !*server) return true;
    if (server[0] == '\\' && server[1] == '\\') server += 2;
    std::wstring own = ToWide(ComputerName());
    return !own.empty() && lstrcmpiW(ToWide(FromAnsi(server)).c_str(), own.c_str()) == 0;
}

HANDLE WINAPI CvxRegisterEventSourceA(LPCSTR server, LPCSTR source)
{
    if (!source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        // Windows answers for another computer only after reaching it; there
        // is no other computer here.
        if (!IsLocalServer(server)) {
            SetLastError(RPC_S_SERVER_UNAVAILABLE);
            return nullptr;
        }
        auto* s = new EventSource{FromAnsi(source)};
        std::lock_guard<std::mutex> lock(SourcesLock());
        Sources().insert(s);
        SetLastError(ERROR_SUCCESS);
        return reinterpret_cast<HANDLE>(s);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL WINAPI CvxReportEventA(HANDLE handle, WORD type, WORD category, DWORD eventId, PSID, WORD numStrings,
                            DWORD dataSize, LPCSTR* strings, LPVOID data)
{
    if ((numStrings && !strings) || (dataSize && !data)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD error = ERROR_SUCCESS;
    try {
        EventRecord r;
        {
            std::lock_guard<std::mutex> lock(SourcesLock());
            auto it = Sources().find(reinterpret_cast<EventSource*>(handle));
            if (it == Sources().end()) {
                SetLastError(ERROR_INVALID_HANDLE);
                return FALSE;
            }
            r.source = (*it)->name;
        }
        r.timeGenerated = NowSince1970();
        r.eventId = eventId;
        r.eventType = type;
        r.category = category;
        r.computer = ComputerName();
        for (WORD i = 0; i < numStrings; ++i) r.strings.push_back(FromAnsi(strings[i]));
        auto* bytes = static_cast<const std::uint8_t*>(data);
        r.data.assign(bytes, bytes + dataSize);
        error = AppendRecord(r);
    } catch (const std::bad_alloc&) {
        error = ERROR_NOT_ENOUGH_MEMORY;
    }
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

BOOL WINAPI CvxDeregisterEventSource(HANDLE handle)
{
    EventSource* s = reinterpret_cast<EventSource*>(handle);
    {
        std::lock_guard<std::mutex> lock(SourcesLock());
        if (!Sources().erase(s)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    delete s;
    return TRUE;
}

}  // namespace
}  // namespace cvx::eventlog

using cvx::eventlog::CvxDeregisterEventSource;
using cvx::eventlog::CvxRegisterEventSourceA;
using cvx::eventlog::CvxReportEventA;

CVX_REPLACE_IMPORT(RegisterEventSourceA, 8, CvxRegisterEventSourceA)
CVX_REPLACE_IMPORT(ReportEventA, 36, CvxReportEventA)
CVX_REPLACE_IMPORT(DeregisterEventSource, 4, CvxDeregisterEventSource)
