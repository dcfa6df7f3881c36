// TraceToDB: the log-database destination of jotwell.dll (CreateADBLoggerA,
// DeleteDBLogger). Each trace and application-log record becomes one record
// of the log database ZytLogDB.dll, loaded from jotwell's own folder; without
// it the records are lost. Thread-safety as every destination (TraceLib.h).
#pragma once

#include "TraceLib.h"
#include "ZytLogDb.h"

class TraceToDB : public TraceDestination {
public:
    TraceToDB(LogContextBase* pContext, LPCSTR pszName);
    ~TraceToDB() override;
    int WriteTrace(MTraceLog* pRecord) override;
    int WriteAppLog(CVXAppLog* pRecord) override;
    // The log folder (the configured log path).
    virtual void SetTargetName(LPCSTR pszTarget);

private:
    int Write(ZYTLOGDB_RECORD& record, LogBase* pRecord);

    CString m_strName;
    CString m_strTarget;
    HMODULE m_hDb;
    HZYTLOGDB m_hLog;
    PFN_ZytLogDbSetFolderA m_pfnSetFolder;
    PFN_ZytLogDbWrite m_pfnWrite;
    PFN_ZytLogDbClose m_pfnClose;
};

extern "C" {
TraceDestination* CreateADBLoggerA(LPCSTR pszName);
void DeleteDBLogger(TraceDestination* pDest);
}
