// CNTEvent: one registered source of the Windows event log on this
// computer, reporting events under it (message texts live in the source's
// message DLL). Owns the registration: not copyable, so it is deregistered
// once. Reports may come from any thread.
#pragma once

#include <afx.h>

class CNTEvent {
public:
    explicit CNTEvent(LPCSTR pszSource);
    ~CNTEvent();
    CNTEvent(const CNTEvent&) = delete;
    CNTEvent& operator=(const CNTEvent&) = delete;

    // -1 without a registered source (nothing reported), else 0 whether the
    // report went through or not (a failure is traced).
    int X_LogEvent(WORD wType, DWORD dwEventId, DWORD cbData, LPVOID pData, WORD wStrings, LPCSTR* ppStrings);
    // The same with the strings as further arguments; at most the first 8.
    DWORD __LogEvent(WORD wType, DWORD dwEventId, DWORD cbData, LPVOID pData, WORD wStrings, ...);

    enum { kMaxStrings = 8 };

private:
    int InitialiseEvents(LPCSTR pszSource);
    int ShutdownEvents();

    HANDLE m_hEventSource;
};
