// CNTEvent: registration, reports and their traces.
#include "NTEvent.h"
#include "DiagTrace.h"

#include <cstdarg>

namespace {

// Runs `body`; a caught exception is traced with the standard report.
template <class Body>
void Guarded(Body body) {
    try {
        body();
    } catch (CException* e) {
        DIAGTRACE("%s", static_cast<LPCSTR>(CVX_EXCEPTION_REPORT(CvxExceptionCause(e))));
        // MFC exceptions caught by pointer are released with Delete(). It runs after the trace
        // because the report is built from the exception object.
        e->Delete();
    } catch (...) {
        DIAGTRACE("%s", static_cast<LPCSTR>(CVX_EXCEPTION_REPORT("Unknown")));
    }
}

} // namespace

CNTEvent::CNTEvent(LPCSTR pszSource) : m_hEventSource(nullptr) { InitialiseEvents(pszSource); }

CNTEvent::~CNTEvent() { ShutdownEvents(); }

// Returns 1 only when the handle was obtained; a failure or a caught exception leaves 0. The
// constructor ignores this result, so a failed registration shows later only as a null
// m_hEventSource, which the other methods test first.
int CNTEvent::InitialiseEvents(LPCSTR pszSource) {
    int result = 0;
    Guarded([&] {
        m_hEventSource = RegisterEventSourceA(nullptr, pszSource);
        if (m_hEventSource) {
            DIAGTRACE("CNTEvent::InitialiseEvents - Registered event source %s", pszSource ? pszSource : "");
            result = 1;
        } else {
            DIAGTRACE("CNTEvent::InitialiseEvents - Failed to registered event source %s", pszSource ? pszSource : "");
        }
    });
    return result;
}

int CNTEvent::ShutdownEvents() {
    if (!m_hEventSource) return 0;
    int result = DeregisterEventSource(m_hEventSource);
    // Clearing the handle makes a second call return 0 instead of deregistering twice, and makes
    // later reports return -1.
    m_hEventSource = nullptr;
    return result;
}

int CNTEvent::X_LogEvent(WORD wType, DWORD dwEventId, DWORD cbData, LPVOID pData, WORD wStrings, LPCSTR* ppStrings) {
    if (!m_hEventSource) return -1;
    Guarded([&] {
        if (ReportEventA(m_hEventSource, wType, 0, dwEventId, nullptr, wStrings, cbData, ppStrings, pData))
            DIAGTRACE("CNTEvent::LogEvent - Reported Event %d", static_cast<int>(dwEventId));
        else
            DIAGTRACE("CNTEvent::LogEvent - Failed to ReportEvent %d", static_cast<int>(GetLastError()));
    });
    return 0;
}

DWORD CNTEvent::__LogEvent(WORD wType, DWORD dwEventId, DWORD cbData, LPVOID pData, WORD wStrings, ...) {
    if (!m_hEventSource) return static_cast<DWORD>(-1);
    // The clamp keeps the loop inside apszStrings: with wStrings 10, the first eight arguments are
    // stored and the last two are never read.
    if (wStrings > kMaxStrings) wStrings = kMaxStrings;
    LPCSTR apszStrings[kMaxStrings] = {};
    va_list args;
    va_start(args, wStrings);
    // Each counted argument must really be an LPCSTR, since va_arg cannot check the type or the
    // number passed.
    for (WORD i = 0; i < wStrings; ++i) apszStrings[i] = va_arg(args, LPCSTR);
    va_end(args);
    return static_cast<DWORD>(X_LogEvent(wType, dwEventId, cbData, pData, wStrings, apszStrings));
}
