// The console's trace destination (varnel::TraceToDB): every trace record
// goes to the logging object "Fernwick.ZYTLogging" when "DebugToDB" is set,
// else to a local trace file of comma-separated lines, while "DebugOn" is
// set (both re-read at most every 5 seconds). CLoggingServerLink holds the
// logging object for the creating thread and, marshalled, for every other
// thread. Any thread may trace: the trace library serialises the writes
// of a destination.
#pragma once

#include <objbase.h>

#include "TraceLib.h"

struct IZytLogging;

namespace varnel {

class CLoggingServerLink {
public:
    // Creates the logging object; holds nothing when it cannot.
    CLoggingServerLink();
    ~CLoggingServerLink();
    CLoggingServerLink(const CLoggingServerLink&) = delete;
    CLoggingServerLink& operator=(const CLoggingServerLink&) = delete;

    BOOL IsConnected() const { return m_pLogging != nullptr; }
    // The interface for the calling thread with a reference the caller
    // releases; null when there is none.
    IZytLogging* GetInterface();
    // The destination's name, to the object's naming interface.
    void SetName(LPCWSTR pszName);

private:
    IZytLogging* m_pLogging = nullptr;
    DWORD m_dwCookie = 0;
    DWORD m_dwThreadId = 0;
    IGlobalInterfaceTable* m_pGit = nullptr;
};

class TraceToDB : public TraceDestination {
public:
    TraceToDB(LogContextBase* pContext, LPCSTR pszName);
    ~TraceToDB() override;

    int WriteTrace(MTraceLog* pRecord) override;
    int WriteAppLog(CVXAppLog* pRecord) override;
    int WriteValues(LogBase* pRecord, DWORD dwValue1, DWORD dwValue2) override;

    // Stores the name and passes it to the logging object; the file stem
    // follows the name, and an open trace file is closed.
    void SetName(LPCSTR pszName);
    CString GetFilePath() const { return m_strFilePath; }
    // The log context's two identity texts, to the logging object.
    void SetIdentity(LPCSTR pszFirst, LPCSTR pszSecond);

protected:
    // Seconds, as the switches' read times count them (tests turn the clock).
    virtual DWORD Now() const;

private:
    DWORD DebugOn();
    DWORD DebugToDB();
    HRESULT WriteToFile(MTraceLog* pRecord);
    BOOL OpenFile();

    DWORD m_dwDebugToDB = 0;
    DWORD m_tDebugOn = 0;
    DWORD m_tDebugToDB = 0;
    DWORD m_dwDebugOn = 0;
    CLoggingServerLink* m_pLink = nullptr;
    CString m_strName;
    CString m_strFileStem;
    CString m_strFilePath;
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
};

// Made on the heap with the context's identity texts passed to the object.
TraceToDB* CreateTraceToDB(LogContextBase* pContext, LPCSTR pszName);
void DestroyTraceToDB(TraceToDB* pDest);

// One line of the local trace file: each field in double quotes (quotes
// inside doubled), joined by ",", ended by CR LF.
CString FormatTraceLine(const CString* pFields, int nFields);

}  // namespace varnel
