// The trace library: the process-wide context, its records and the pipe
// destination. One recursive process-wide lock covers the context pointer
// and the destination lists; a record is stamped and its destinations
// looked up under it, then written outside it. A destination looked up is
// held until its write is done, and leaving the context waits for its holds,
// so it is never deleted while another thread writes through it. Records
// are made and dispatched on the caller's thread.
#include "TraceLib.h"

#include "../platform/outside/logservice/LogRecord.h"

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

std::recursive_mutex g_traceLock;  // constant-initialised
RealLogContext* g_pContext = nullptr;
std::mutex g_holdLock;  // the destinations' hold counts
std::condition_variable g_holdsDone;

using zytlog::kLogPipeFormat;
const LONG kRecordVersion = 2;
const LONG kMaxFailedRounds = 20;  // the 21st failed round in a row is the last
const UINT kMemFileGrowth = 1024;
const int kArchiveBuffer = 4096;
const int kFormatStep = 200;

CString FormatTraceText(LPCSTR pszFormat, va_list args) {
    CString strText;
    for (int cch = kFormatStep;; cch += kFormatStep) {
        va_list copy;
        va_copy(copy, args);
        LPSTR p = strText.GetBuffer(cch);
        int n = vsnprintf(p, static_cast<size_t>(cch) + 1, pszFormat, copy);
        va_end(copy);
        if (n < 0) {  // a format the runtime cannot print
            strText.ReleaseBuffer(0);
            break;
        }
        if (n <= cch) {
            strText.ReleaseBuffer(n);
            break;
        }
        strText.ReleaseBuffer(0);
    }
    if (strText.GetLength() > kTraceTextMax) strText = strText.Left(kTraceTextMax);
    return strText;
}

} // namespace

std::recursive_mutex& TraceLibLock() { return g_traceLock; }

// The destinations one record goes to, held from their look-up to their
// write; those not written yet (a writer threw) are let go at the end.
struct HeldDestinations {
    std::vector<TraceDestination*> list;
    size_t written = 0;

    HeldDestinations() = default;
    HeldDestinations(const HeldDestinations&) = delete;
    HeldDestinations& operator=(const HeldDestinations&) = delete;
    ~HeldDestinations() {
        while (written < list.size()) Release(list[written++]);
    }

    static void Hold(TraceDestination* pDest) {
        std::lock_guard<std::mutex> l(g_holdLock);
        ++pDest->m_nHolds;
    }
    static void Release(TraceDestination* pDest) {
        std::lock_guard<std::mutex> l(g_holdLock);
        if (--pDest->m_nHolds == 0) g_holdsDone.notify_all();
    }

    // Each destination in turn, one writer at a time per destination.
    HRESULT Write(LogBase* pRecord) {
        HRESULT hr = S_OK;
        while (written < list.size()) {
            TraceDestination* pDest = list[written];
            int result;
            {
                std::lock_guard<std::recursive_mutex> guard(pDest->m_writeLock);
                result = pRecord->Dispatch(pDest);
            }
            ++written;
            Release(pDest);
            if (result < 0) hr = result;
        }
        return hr;
    }
};

// ---- RealLogContext

RealLogContext::RealLogContext(LPCSTR pszFirst, LPCSTR pszSecond, LPCSTR pszComputer)
    : m_destinations(10), m_strSecondName(pszSecond), m_strFirstName(pszFirst), m_strComputer(pszComputer) {}

RealLogContext::~RealLogContext() {
    // Destinations still registered (their owners broke the calling order)
    // must not reach back into a freed context.
    std::lock_guard<std::recursive_mutex> guard(g_traceLock);
    for (POSITION pos = m_destinations.GetHeadPosition(); pos;) {
        m_destinations.GetNext(pos)->m_pContext = nullptr;
    }
}

void RealLogContext::GetNames(CString& strFirst, CString& strSecond) {
    std::lock_guard<std::recursive_mutex> guard(g_traceLock);
    strFirst = m_strFirstName;
    strSecond = m_strSecondName;
}

HRESULT RealLogContext::RemoveDestination(TraceDestination* pDest) {
    std::lock_guard<std::recursive_mutex> guard(g_traceLock);
    POSITION pos = m_destinations.Find(pDest);
    if (!pos) return E_FAIL;
    m_destinations.RemoveAt(pos);
    if (m_destinations.IsEmpty()) m_destinations.RemoveAll();  // frees the node blocks
    return S_OK;
}

HRESULT RealLogContext::AddDestination(TraceDestination* pDest) {
    std::lock_guard<std::recursive_mutex> guard(g_traceLock);
    try {
        m_destinations.AddTail(pDest);
    } catch (CException* e) {
        e->Delete();
        return E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
    return S_OK;
}

void RealLogContext::HoldDestinations(std::vector<TraceDestination*>& held) {
    std::lock_guard<std::recursive_mutex> guard(g_traceLock);
    held.reserve(static_cast<size_t>(m_destinations.GetCount()));
    for (POSITION pos = m_destinations.GetHeadPosition(); pos;) {
        TraceDestination* pDest = m_destinations.GetNext(pos);
        held.push_back(pDest);
        HeldDestinations::Hold(pDest);
    }
}

HRESULT RealLogContext::Dispatch(LogBase* pRecord) {
    HeldDestinations held;
    HoldDestinations(held.list);
    return held.Write(pRecord);
}

void RealLogContext::Stamp(LogBase* pRecord) {
    pRecord->m_strFirstName = m_strFirstName;
    pRecord->m_strSecondName = m_strSecondName;
    pRecord->m_strComputer = m_strComputer;
}

void RealLogContext::Delete() { delete this; }

// ---- TraceDestination

TraceDestination::TraceDestination(LogContextBase* pContext) : m_pContext(pContext) {
    if (m_pContext && FAILED(m_pContext->AddDestination(this))) m_pContext = nullptr;
}

TraceDestination::~TraceDestination() { Unregister(); }

void TraceDestination::Unregister() {
    {
        std::lock_guard<std::recursive_mutex> guard(g_traceLock);
        if (m_pContext) m_pContext->RemoveDestination(this);
        m_pContext = nullptr;
    }
    // Out of the list, so no new holds: the writes in progress end.
    std::unique_lock<std::mutex> l(g_holdLock);
    g_holdsDone.wait(l, [this] { return m_nHolds == 0; });
}

int TraceDestination::WriteTrace(MTraceLog*) { return 1; }
int TraceDestination::WriteAppLog(CVXAppLog*) { return 1; }
int TraceDestination::WriteValues(LogBase*, DWORD, DWORD) { return 1; }

// ---- records

LogBase::LogBase(LONG lKind, LogContextBase* pContext)
    : m_lKind(lKind), m_time(COleDateTime::GetCurrentTime()), m_pContext(pContext) {
    if (pContext) pContext->Stamp(this);
}

MTraceLog::MTraceLog(LogContextBase* pContext, LPCSTR pszFile, DWORD dwLine, LPCSTR pszExtra, LPCSTR pszText,
                     DWORD dwThread)
    : LogBase(kLogKindTrace, pContext), m_strExtra(pszExtra), m_dwThread(dwThread), m_strText(pszText),
      m_dwLine(dwLine), m_strFile(pszFile) {}

CVXAppLog::CVXAppLog(LogContextBase* pContext, LONG lClass, LPCSTR pszText, LPCSTR pszData)
    : LogBase(kLogKindAppLog, pContext), m_strData(pszData), m_strText(pszText), m_lClass(lClass) {}

// ---- CTraceToPipe

CTraceToPipe::CTraceToPipe(LogContextBase* pContext, LPCSTR pszServer, LPCSTR pszSource)
    : TraceDestination(pContext), m_strSource(pszSource), m_strServer(pszServer), m_nFailedRounds(0),
      m_hPipe(INVALID_HANDLE_VALUE) {}

CTraceToPipe::~CTraceToPipe() {
    Unregister();
    if (m_hPipe != INVALID_HANDLE_VALUE) CloseHandle(m_hPipe);
    m_hPipe = INVALID_HANDLE_VALUE;
}

void CTraceToPipe::SetSource(LPCSTR pszSource) {
    std::lock_guard<std::recursive_mutex> guard(WriteLock());
    m_strSource = pszSource;
}

// Fields 1 to 8, then the kind's own fields written by `body`, as one write.
template <class Body>
int CTraceToPipe::WriteRecord(LogBase* pRecord, Body body) {
    std::lock_guard<std::recursive_mutex> guard(WriteLock());
    try {
        CMemFile file(kMemFileGrowth);
        CArchive ar(&file, CArchive::store, kArchiveBuffer);
        ar << kRecordVersion;
        ar << pRecord->m_time;  // status, then the date as a double
        ar << pRecord->m_strFirstName << pRecord->m_strSecondName;
        ar << pRecord->m_lKind;
        ar << pRecord->m_strComputer << m_strSource;
        body(ar);
        ar.Close();
        return Send(file);
    } catch (CException* e) {
        e->Delete();
    } catch (...) {
    }
    return 1;
}

int CTraceToPipe::WriteTrace(MTraceLog* pRecord) {
    return WriteRecord(pRecord, [pRecord](CArchive& ar) {
        ar << pRecord->m_strFile << pRecord->m_strExtra << pRecord->m_dwLine << pRecord->m_strText
           << pRecord->m_dwThread;
    });
}

int CTraceToPipe::WriteAppLog(CVXAppLog* pRecord) {
    return WriteRecord(pRecord,
                       [pRecord](CArchive& ar) { ar << pRecord->m_strData << pRecord->m_lClass << pRecord->m_strText; });
}

int CTraceToPipe::WriteValues(LogBase* pRecord, DWORD dwValue1, DWORD dwValue2) {
    return WriteRecord(pRecord, [=](CArchive& ar) { ar << dwValue1 << dwValue2; });
}

// One write of the whole record: 0 when every byte went, else 1 (a failed
// or short write keeps the pipe open; a record that finds no pipe is lost).
int CTraceToPipe::Send(CMemFile& file) {
    DWORD cb = file.GetLength();
    std::vector<BYTE> buffer(cb);
    file.SeekToBegin();
    if (cb) file.Read(buffer.data(), cb);
    if (m_hPipe == INVALID_HANDLE_VALUE) OpenPipe();
    if (m_hPipe == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    if (!WriteFile(m_hPipe, buffer.data(), cb, &written, nullptr) || written != cb) return 1;
    return 0;
}

void CTraceToPipe::OpenPipe() {
    if (m_hPipe != INVALID_HANDLE_VALUE) CloseHandle(m_hPipe);
    m_hPipe = INVALID_HANDLE_VALUE;
    if (m_nFailedRounds > kMaxFailedRounds) return;  // given up for good
    CString strName;
    strName.Format(kLogPipeFormat, static_cast<LPCSTR>(m_strServer));
    for (int nTry = 0; nTry < 2; ++nTry) {
        m_hPipe = CreateFileA(strName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (m_hPipe != INVALID_HANDLE_VALUE) break;
        Sleep(5);
    }
    if (m_hPipe != INVALID_HANDLE_VALUE)
        m_nFailedRounds = 0;
    else
        ++m_nFailedRounds;
}

// ---- the exported functions

namespace {

// A record made outside the lock goes to the context's destinations: stamped
// and its destinations held under the lock, written after it.
HRESULT DispatchToContext(LogBase& record) {
    HeldDestinations held;
    {
        std::lock_guard<std::recursive_mutex> guard(g_traceLock);
        if (!g_pContext) return E_FAIL;
        record.m_pContext = g_pContext;
        g_pContext->Stamp(&record);
        g_pContext->HoldDestinations(held.list);
    }
    return held.Write(&record);
}

} // namespace

extern "C" HRESULT MTraceWithLineAndFileA(LPCSTR pszFile, int nLine, LPCSTR pszFormat, ...) {
    try {
        va_list args;
        va_start(args, pszFormat);
        CString strText = pszFormat ? FormatTraceText(pszFormat, args) : CString();
        va_end(args);
        MTraceLog record(nullptr, pszFile ? pszFile : "", static_cast<DWORD>(nLine), "", strText,
                         GetCurrentThreadId());
        return DispatchToContext(record);
    } catch (CException* e) {
        e->Delete();
    } catch (...) {
    }
    return E_FAIL;
}

extern "C" HRESULT LogExchA(LONG lMessageClass, LPCSTR pszText, LPCSTR pszData) {
    try {
        CVXAppLog record(nullptr, lMessageClass, pszText ? pszText : "", pszData ? pszData : "");
        return DispatchToContext(record);
    } catch (CException* e) {
        e->Delete();
    } catch (...) {
    }
    return E_FAIL;
}

extern "C" void CreateLogContextA(LPCSTR pszFirstName, LPCSTR pszSecondName) {
    std::lock_guard<std::recursive_mutex> guard(g_traceLock);
    DeleteLogContext();
    char szComputer[201] = "";
    DWORD cch = sizeof(szComputer) - 1;
    if (!GetComputerNameA(szComputer, &cch)) szComputer[0] = '\0';
    try {
        g_pContext = new RealLogContext(pszFirstName ? pszFirstName : "", pszSecondName ? pszSecondName : "",
                                        szComputer);
    } catch (...) {
        g_pContext = nullptr;
    }
}

extern "C" void DeleteLogContext() {
    std::lock_guard<std::recursive_mutex> guard(g_traceLock);
    if (g_pContext) g_pContext->Delete();
    g_pContext = nullptr;
}

extern "C" LogContextBase* GetGlobalLogContext() {
    std::lock_guard<std::recursive_mutex> guard(g_traceLock);
    return g_pContext;
}

extern "C" TraceDestination* CreateAPipeLoggerA(LPCSTR pszServer, LPCSTR pszSource) {
    std::lock_guard<std::recursive_mutex> guard(g_traceLock);
    try {
        return new CTraceToPipe(g_pContext, pszServer ? pszServer : "", pszSource ? pszSource : "");
    } catch (...) {
        return nullptr;
    }
}

extern "C" void DeletePipeLogger(TraceDestination* pDest) {
    if (dynamic_cast<CTraceToPipe*>(pDest)) delete pDest;
}
