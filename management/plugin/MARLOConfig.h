// CMARLOConfig: the plug-in's bridge between the management agent's
// property callback and the policy server's configuration wrapper: server
// properties by tag, agent values by section and key, copies between the
// two (and registry values), the product's and the agent's registry reads
// and the agent's string decoder. One object per export call, used on the
// calling thread only.
#pragma once

#include "MarloCfg.h"
#include "ProductKey.h"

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
#define MARLO_AGENT_KEY CVX_AGENT_KEY

class CMARLOConfig {
public:
    CMARLOConfig() = default;
    virtual ~CMARLOConfig();
    CMARLOConfig(const CMARLOConfig&) = delete;
    CMARLOConfig& operator=(const CMARLOConfig&) = delete;

    virtual HRESULT Init();
    // The read side: one agent section each (MARLOConfigRead.cpp).
    virtual HRESULT ReadGeneralProperties(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT ReadAdminProperties(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT ReadNotificationProperties(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT ReadOnAccessProperties(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT ReadOnDemandProperties(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT ReadEncryptionProperties(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT ReadLoggingProperties(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT ReadAlertingProperties(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT ReadVersionProperties(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT ReadUpdatingProperties(ULONG ulContext, AgentPropertyCallback pfn);
    // The write side: the agent's policy into the server (MARLOConfigWrite.cpp).
    virtual HRESULT WriteAdminProperties(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT WriteNotificationProperties(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT WriteOnAccessProperties(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT WriteOnDemandProperties(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT WriteEncryptionProperties(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT WriteLoggingProperties(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT WriteAlertingProperties(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT WriteServerList(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT SaveConfig();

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

    // The list readers of the read side, then the list and registry writers of the write side.
    virtual HRESULT ReadAdminMailboxes(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT ReadOnAccessExtensions(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT ReadOnAccessABExtensions(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT ReadOnAccessABFilenames(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT ReadOnAccessSubjectLines(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT ReadOnDemandObjects(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT ReadOnDemandExtensions(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT ReadOnDemandSubjectLines(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT ReadTrustedObjects(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT ReadServerList(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT WriteAdminMailboxes(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT WriteOnAccessExtensions(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT WriteOnAccessABExtensions(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT WriteOnAccessABFilenames(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT WriteOnAccessSubjectLines(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT WriteOnDemandObjects(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT WriteOnDemandExtensions(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT WriteOnDemandSubjectLines(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT WriteTrustedObjects(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT WriteUpdateServers(ULONG ulContext, AgentPropertyCallback pfn);
    virtual HRESULT WriteLoggingRegistry(ULONG fLimitDays, ULONG ulMaxRecords, ULONG ulMaxDays);

    // The eight write sections run over a wrapper that changes nothing:
    // S_OK when the agent gives the whole policy, else the first failure.
    // Run before the policy is applied, so a policy given in part changes
    // neither the configuration nor the registry.
    HRESULT RehearsePolicy(ULONG ulContext, AgentPropertyCallback pfn);
    // The eight write sections in the export's order, up to the first failure.
    HRESULT WritePolicySections(ULONG ulContext, AgentPropertyCallback pfn);

    static BOOL GetConfigDir(CString& strDir);
    static BOOL GetProductVersion(CString& strVersion);
    static BOOL GetAgentInstallPath(CString& strPath);
    HMODULE LoadAgentSharedLibrary();
    static BSTR DecodeAgentString(HMODULE hModule, LPCSTR pszEncoded);

    ICVXConfigWrapper* m_pICVXConfigWrapper = nullptr;
    HMODULE m_hAgentLibrary = nullptr;
    ULONG m_ulAttachmentMethod = 0;
    ULONG m_ulMessageMethod = 0;

private:
    // One list of the wrapper as a '|'-joined text sent under pszKey when not
    // empty (display names of address records, or strings).
    HRESULT SendList(ULONG ulContext, AgentPropertyCallback pfn, HRESULT (STDMETHODCALLTYPE ICVXConfigWrapper::*get)(IPersistMemory**),
                     bool bRecords, bool bKeepEmpty, LPCSTR pszSection, LPCSTR pszKey);
    // A registry number under HKEY_LOCAL_MACHINE through the wrapper.
    HRESULT GetRegDword(LPCSTR pszSubkey, LPCSTR pszValueName, ULONG* pulValue);
    HRESULT SetRegDword(LPCSTR pszSubkey, LPCSTR pszValueName, ULONG ulValue, LONG fCreate);
    // The agent's '|'-joined text passed to one list setter of the wrapper.
    HRESULT WriteList(ULONG ulContext, AgentPropertyCallback pfn, LPCSTR pszSection, LPCSTR pszKey,
                      HRESULT (STDMETHODCALLTYPE ICVXConfigWrapper::*set)(LPWSTR));
};

// The scanning service's version reply: the value of pszKey (text after the
// first '=' following its first occurrence, up to CR LF), or pszDefault.
CString VersionReplyValue(const CString& strReply, LPCSTR pszKey, LPCSTR pszDefault);

// The plug-in's trace line (through CDebugOut).
void PluginTrace(LPCSTR pszFormat, ...);

// CoCreateInstance of a policy server object, once more when the server
// was leaving as the activation reached it (the next activation starts a
// new server).
HRESULT CreateServerObject(REFCLSID clsid, DWORD dwClsContext, REFIID iid, void** ppv);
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
