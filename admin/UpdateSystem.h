// CUpdateSystem: the worker thread of "Update now". It asks each chosen
// server's update service for its source, then makes the service patch
// itself from its source, or copies the four DAT files of a folder into the
// service's update folder and tells it to take them, reporting progress
// through its callback and each server's outcome in a message box and the
// product log. Runs once on its own thread; the page reads the finished
// flag and deletes the object after the thread has ended.
#pragma once

#include "ConfigureClient.h"

#include <afxwin.h>
#include <afxcoll.h>

#include <atomic>

class CUpdateSystem : public CWinThread {
    DECLARE_DYNCREATE(CUpdateSystem)
public:
    CUpdateSystem();
    ~CUpdateSystem() override;

    BOOL InitInstance() override;
    int ExitInstance() override;

    // The run's pieces, also for the tests.
    // The service's update folder as this computer reaches it, from its
    // install folder and platform (101 Intel, else Alpha).
    static CString UpdateFolderOf(const CString& strServer, const CString& strInstallDir, int nPlatform);
    // "%s%s" or "%s\%s" of the folder and a file name.
    static CString SourceFileOf(const CString& strFolder, LPCSTR pszName);
    // The message and log record of a status: the message string (0: none),
    // the log class and string (0: none).
    struct StatusReport {
        int nStatus;
        UINT nMessageId;
        int nLogClass;
        UINT nLogId;
    };
    static StatusReport ReportOf(int nStatus);

    char m_szSourceDir[520] = "";
    std::atomic<BOOL> m_bFinished{FALSE};
    UPDATE_PROGRESS m_pfnCallback = nullptr;
    void* m_pCallbackData = nullptr;
    CConfigureClient m_client;
    BOOL m_bCopyFiles = FALSE;
    CStringList m_servers;

private:
    void Progress(int nPercent, LPCSTR pszState);
    void UpdateServer(const CString& strServer);
    void CopyFiles(const CString& strServer);
    void ReportStatus(const CString& strServer);
    void Message(const CString& strText);
};
