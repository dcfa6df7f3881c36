// CMARLOTasks: the plug-in's bridge between the management agent's task
// callback and the policy server's task wrapper: an on-demand scan task's
// settings read from the agent into the 316-byte block and three lists and
// started there, a DAT update task's settings written to the Update key
// (credentials scrambled) before the update program starts, and the task's status, stop and release by its cookie.
// One object per export call, used on the calling thread only.
#pragma once

#include "MarloCfg.h"

#include <afx.h>

// The agent's task callback: AgentPropertyCallback with two leading contexts.
typedef ULONG(WINAPI* AgentTaskCallback)(ULONG ulContext1, ULONG ulContext2, LPCSTR pszSection, LPCSTR pszKey,
                                        void* pData, ULONG ulType, ULONG_PTR ulSize);

#define MARLO_OD_BLOCK_SIZE 316

class CMARLOTasks {
public:
    CMARLOTasks() = default;
    virtual ~CMARLOTasks();
    CMARLOTasks(const CMARLOTasks&) = delete;
    CMARLOTasks& operator=(const CMARLOTasks&) = delete;

    virtual HRESULT Init(LONG fNeedConfigObject);
    virtual HRESULT DoDATTask(ULONG ulContext1, ULONG ulContext2, AgentTaskCallback pfn, DWORD* pdwCookie);
    virtual HRESULT DoOnDemandTask(ULONG ulContext1, ULONG ulContext2, AgentTaskCallback pfn, DWORD* pdwCookie);
    virtual HRESULT FreeCookie(DWORD dwCookie);
    virtual HRESULT GetTaskStatus(DWORD dwCookie, DWORD* pdwStatus);
    virtual HRESULT StopTask(DWORD dwCookie);
    virtual HRESULT GetMARLOStringProperty(ULONG ulContext1, ULONG ulContext2, AgentTaskCallback pfn,
                                           LPCSTR pszSection, LPCSTR pszKey, CString& strValue);
    virtual HRESULT GetMARLODWORDProperty(ULONG ulContext1, ULONG ulContext2, AgentTaskCallback pfn,
                                          LPCSTR pszSection, LPCSTR pszKey, ULONG* pulValue);
    virtual HRESULT GetDATSettings(ULONG ulContext1, ULONG ulContext2, AgentTaskCallback pfn);
    virtual HRESULT GetODSettings(ULONG ulContext1, ULONG ulContext2, AgentTaskCallback pfn, BYTE* pbBlock);
    virtual HRESULT GetODObjects(ULONG ulContext1, ULONG ulContext2, AgentTaskCallback pfn, CString& strObjects);
    virtual HRESULT GetODExtensions(ULONG ulContext1, ULONG ulContext2, AgentTaskCallback pfn, CString& strValue);
    virtual HRESULT GetODSubjectLines(ULONG ulContext1, ULONG ulContext2, AgentTaskCallback pfn, CString& strValue);

    virtual HRESULT CopyAgentDWORDToRegValue(ULONG ulContext1, ULONG ulContext2, AgentTaskCallback pfn,
                                             LPCSTR pszSubkey, LPCSTR pszValueName, LPCSTR pszSection, LPCSTR pszKey);
    virtual HRESULT CopyAgentStringToRegValue(ULONG ulContext1, ULONG ulContext2, AgentTaskCallback pfn,
                                              LPCSTR pszSubkey, LPCSTR pszValueName, LPCSTR pszSection, LPCSTR pszKey);

    ICVXTaskWrapper* m_pICVXTaskWrapper = nullptr;
    HMODULE m_hAgentLibrary = nullptr;
};

// The agent's scan scope and action numbers as the block holds them.
DWORD ScanScopeFromAgent(ULONG ulType);
DWORD AttachmentActionFromAgent(ULONG ulAction);
DWORD MessageActionFromAgent(ULONG ulAction);
// The folders text, a "," when both are non-empty and the folders do not end
// with one, then the mailboxes text.
CString JoinScanObjects(const CString& strFolders, const CString& strMailboxes);
