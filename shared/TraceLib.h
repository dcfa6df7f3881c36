// The trace library: a process-wide log context, records stamped with the
// process's two names and the computer name, and the destinations they go
// to (the log service's pipe here; the log database in jotwell.dll). Linked
// in as cvxtrace, or imported from jotwell.dll by name. Every function may
// be called from any thread: one process-wide lock covers the context and
// its destination list only; the writes run outside it, each destination's
// under a lock of its own, so threads tracing at once wait only on a
// destination both write to.
#pragma once

#include <afx.h>
#include <afxdisp.h>
#include <afxtempl.h>
#include <mutex>
#include <vector>

class TraceDestination;
class LogBase;
class MTraceLog;
class CVXAppLog;

class LogContextBase {
public:
    virtual void GetNames(CString& strFirst, CString& strSecond) = 0;
    virtual HRESULT RemoveDestination(TraceDestination* pDest) = 0;
    virtual HRESULT AddDestination(TraceDestination* pDest) = 0;
    virtual HRESULT Dispatch(LogBase* pRecord) = 0;
    virtual void Stamp(LogBase* pRecord) = 0;
    virtual void Delete() = 0;

protected:
    ~LogContextBase() = default;  // destroyed through Delete
};

class RealLogContext : public LogContextBase {
public:
    RealLogContext(LPCSTR pszFirst, LPCSTR pszSecond, LPCSTR pszComputer);
    void GetNames(CString& strFirst, CString& strSecond) override;
    HRESULT RemoveDestination(TraceDestination* pDest) override;
    HRESULT AddDestination(TraceDestination* pDest) override;
    HRESULT Dispatch(LogBase* pRecord) override;
    void Stamp(LogBase* pRecord) override;
    void Delete() override;
    virtual ~RealLogContext();
    // The destinations, in order, each held until its write (see
    // TraceDestination::Unregister).
    void HoldDestinations(std::vector<TraceDestination*>& held);

private:
    CList<TraceDestination*, TraceDestination*> m_destinations;
    CString m_strSecondName;
    CString m_strFirstName;
    CString m_strComputer;
};

// Registers with the context when made, leaves it when destroyed. The base
// writers do nothing and give 1. The library calls a destination's writers
// one at a time, under WriteLock(), which its setters take too.
class TraceDestination {
public:
    explicit TraceDestination(LogContextBase* pContext);
    virtual ~TraceDestination();
    virtual int WriteTrace(MTraceLog* pRecord);
    virtual int WriteAppLog(CVXAppLog* pRecord);
    virtual int WriteValues(LogBase* pRecord, DWORD dwValue1, DWORD dwValue2);

    TraceDestination(const TraceDestination&) = delete;
    TraceDestination& operator=(const TraceDestination&) = delete;

protected:
    // Leaves the context and waits for the writes in progress; derived
    // destructors call it first, holding no lock, so no thread writes
    // through a half-destroyed destination.
    void Unregister();
    std::recursive_mutex& WriteLock() { return m_writeLock; }

    friend class RealLogContext;  // detaches destinations left behind
    friend struct HeldDestinations;
    LogContextBase* m_pContext;

private:
    std::recursive_mutex m_writeLock;
    int m_nHolds = 0;  // dispatches holding it, under the library's hold lock
};

enum : LONG { kLogKindAppLog = 1, kLogKindTrace = 16 };

class LogBase {
public:
    LogBase(LONG lKind, LogContextBase* pContext);
    virtual int Dispatch(TraceDestination* pDest) = 0;
    virtual ~LogBase() = default;

    LONG m_lKind;
    CString m_strSecondName;
    CString m_strFirstName;
    CString m_strComputer;
    COleDateTime m_time;  // local time when the record was made, to the second
    LogContextBase* m_pContext;
};

class MTraceLog : public LogBase {
public:
    MTraceLog(LogContextBase* pContext, LPCSTR pszFile, DWORD dwLine, LPCSTR pszExtra, LPCSTR pszText, DWORD dwThread);
    int Dispatch(TraceDestination* pDest) override { return pDest->WriteTrace(this); }

    CString m_strExtra;
    DWORD m_dwThread;
    CString m_strText;
    DWORD m_dwLine;
    CString m_strFile;
};

class CVXAppLog : public LogBase {
public:
    CVXAppLog(LogContextBase* pContext, LONG lClass, LPCSTR pszText, LPCSTR pszData);
    int Dispatch(TraceDestination* pDest) override { return pDest->WriteAppLog(this); }

    CString m_strData;
    CString m_strText;
    LONG m_lClass;
};

// Sends each record as one write to "\\<server>\pipe\ZYT_VENDRA_LogPipe",
// opening the pipe at the first record; after 21 failed connection rounds
// in a row it never tries again.
class CTraceToPipe : public TraceDestination {
public:
    CTraceToPipe(LogContextBase* pContext, LPCSTR pszServer, LPCSTR pszSource);
    ~CTraceToPipe() override;
    int WriteTrace(MTraceLog* pRecord) override;
    int WriteAppLog(CVXAppLog* pRecord) override;
    int WriteValues(LogBase* pRecord, DWORD dwValue1, DWORD dwValue2) override;
    virtual void SetSource(LPCSTR pszSource);

private:
    template <class Body>
    int WriteRecord(LogBase* pRecord, Body body);
    int Send(CMemFile& file);
    void OpenPipe();

    CString m_strSource;
    CString m_strServer;
    LONG m_nFailedRounds;
    HANDLE m_hPipe;
};

enum : int { kTraceTextMax = 250 };

extern "C" {
HRESULT MTraceWithLineAndFileA(LPCSTR pszFile, int nLine, LPCSTR pszFormat, ...);
HRESULT LogExchA(LONG lMessageClass, LPCSTR pszText, LPCSTR pszData);
void CreateLogContextA(LPCSTR pszFirstName, LPCSTR pszSecondName);
void DeleteLogContext();
LogContextBase* GetGlobalLogContext();
TraceDestination* CreateAPipeLoggerA(LPCSTR pszServer, LPCSTR pszSource);
void DeletePipeLogger(TraceDestination* pDest);
}

// The process-wide lock of the library's context and destination list.
std::recursive_mutex& TraceLibLock();

// The trace call of own code, with its source file and line.
#define MTRACE(...) MTraceWithLineAndFileA(__FILE__, __LINE__, __VA_ARGS__)
