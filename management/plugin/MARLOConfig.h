// CMARLOConfig: the plug-in's bridge between the management agent's
// property callback and the policy server's configuration wrapper: server
// properties by tag, agent values by section and key, copies between the
// two (and registry values), the product's and the agent's registry reads
// and the agent's string decoder. One object per export call, used on the
// calling thread only.
#pragma once

#include "MarloCfg.h"

#include <afx.h>
#include <afxcoll.h>

#include <functional>

// The agent's property callback: (context, section, key, data, type 0 string
// or 1 number, size: on a read the address of the capacity / needed size, on
// a write the byte count). Non-zero for success.
typedef ULONG(WINAPI* AgentPropertyCallback)(ULONG ulContext, LPCSTR pszSection, LPCSTR pszKey, void* pData,
                                            ULONG ulType, ULONG_PTR ulSize);

#define MARLO_AGENT_STRING 0
#define MARLO_AGENT_DWORD 1
#define MARLO_AGENT_KEY "SOFTWARE\\Quellant\\Marlo Orchestrator\\Agent"

class CMARLOConfig {
public:
    CMARLOConfig() = default;
    virtual ~CMARLOConfig();
    CMARLOConfig(const CMARLOConfig&) = delete;
    CMARLOConfig& operator=(const CMARLOConfig&) = delete;

    virtual HRESULT Init();

    virtual HRESULT ReadCVXStringProperty(ULONG ulTag, CString* pstrValue);
    virtual HRESULT ReadCVXDWORDProperty(ULONG ulTag, ULONG* pulValue);
    virtual HRESULT WriteCVXStringProperty(ULONG ulTag, LPCSTR pszValue);
    virtual HRESULT WriteCVXDWORDProperty(ULONG ulTag, ULONG ulValue);
    virtual HRESULT GetMARLOStringProperty(ULONG ulContext, AgentPropertyCallback pfn, LPCSTR pszSection, LPCSTR pszKey,
                                           CString& strValue);
    virtual HRESULT GetMARLODWORDProperty(ULONG ulContext, AgentPropertyCallback pfn, LPCSTR pszSection, LPCSTR pszKey,
                                          ULONG* pulValue);
    virtual HRESULT SetMARLOStringProperty(ULONG ulContext, AgentPropertyCallback pfn, LPCSTR pszSection, LPCSTR pszKey,
                                           LPCSTR pszValue);
    virtual HRESULT SetMARLODWORDProperty(ULONG ulContext, AgentPropertyCallback pfn, LPCSTR pszSection, LPCSTR pszKey,
                                          ULONG ulValue);
    virtual HRESULT CopyStringPropertyToAgent(ULONG ulContext, AgentPropertyCallback pfn, ULONG ulTag,
                                              LPCSTR pszSection, LPCSTR pszKey);
    virtual HRESULT CopyDWORDPropertyToAgent(ULONG ulContext, AgentPropertyCallback pfn, ULONG ulTag, LPCSTR pszSection,
                                             LPCSTR pszKey);
    virtual HRESULT CopyAgentDWORDToProperty(ULONG ulContext, AgentPropertyCallback pfn, ULONG ulTag, LPCSTR pszSection,
                                             LPCSTR pszKey);
    virtual HRESULT CopyAgentStringToProperty(ULONG ulContext, AgentPropertyCallback pfn, ULONG ulTag,
                                              LPCSTR pszSection, LPCSTR pszKey);
    virtual HRESULT CopyRegSTRINGValueToAgent(ULONG ulContext, AgentPropertyCallback pfn, LPCSTR pszSubkey,
                                              LPCSTR pszValueName, LPCSTR pszSection, LPCSTR pszKey);
    virtual HRESULT CopyRegDWORDValueToAgent(ULONG ulContext, AgentPropertyCallback pfn, LPCSTR pszSubkey,
                                             LPCSTR pszValueName, LPCSTR pszSection, LPCSTR pszKey);
    virtual HRESULT CopyAgentDWORDToRegValue(ULONG ulContext, AgentPropertyCallback pfn, LPCSTR pszSubkey,
                                             LPCSTR pszValueName, LPCSTR pszSection, LPCSTR pszKey);
    virtual HRESULT CopyAgentStringToRegValue(ULONG ulContext, AgentPropertyCallback pfn, LPCSTR pszSubkey,
                                              LPCSTR pszValueName, LPCSTR pszSection, LPCSTR pszKey);

    static BOOL GetConfigDir(CString& strDir);
    static BOOL GetProductVersion(CString& strVersion);
    static BOOL GetAgentInstallPath(CString& strPath);
    HMODULE LoadAgentSharedLibrary();
    static BSTR DecodeAgentString(HMODULE hModule, LPCSTR pszEncoded);

    ICVXConfigWrapper* m_pICVXConfigWrapper = nullptr;
    HMODULE m_hAgentLibrary = nullptr;
    ULONG m_ulAttachmentMethod = 0;
    ULONG m_ulMessageMethod = 0;
};

// The plug-in's trace line (through CDebugOut).
void PluginTrace(LPCSTR pszFormat, ...);
// "szInternetPwd", "szInternetProxyPwd" and "szRemotePwd", whose values are never traced.
bool IsAgentPasswordKey(LPCSTR pszKey);

// One read of an agent value, whatever the callback's form: (data, type,
// size as for AgentPropertyCallback); non-zero for success.
using AgentRead = std::function<ULONG(void* pData, ULONG ulType, ULONG_PTR ulSize)>;
// The agent's read protocol: a string is probed with a 2-byte buffer and a
// count of 1, then read into a buffer of the returned size plus one; a
// number with a count of 4. Traces "<pszClass::GetMARLO...Property>" lines
// (a password key's value never shown). E_UNEXPECTED when the agent fails.
HRESULT ReadAgentString(const AgentRead& readValue, LPCSTR pszClass, LPCSTR pszKey, CString& strValue);
HRESULT ReadAgentDword(const AgentRead& readValue, LPCSTR pszClass, LPCSTR pszKey, ULONG* pulValue);

// A list's image read back from a memory block: the size asked first, then
// the bytes into a buffer of that size, then the list loaded from them. A
// block over the bound, or bytes that are not a whole image of the list,
// fail (E_UNEXPECTED) and leave the list empty.
HRESULT ReadListFromMemBlock(IPersistMemory* pBlock, CObject& list);
#define MARLO_MEMBLOCK_MAX (16u * 1024u * 1024u)
