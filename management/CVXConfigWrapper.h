// CCVXConfigWrapper: the policy server's configuration wrapper. Init loads
// the server's configuration through the agent's session; the methods read
// and change it in memory, SaveConfig writes it to the directory and tells
// the scanning service to reload. The registry methods reach only the
// product's keys (RegistryAccess.h). Lives in the server's single-threaded
// apartment: one call at a time, on the main thread.
#pragma once

#include "MarloCfg.h"
#include "cvxatl/Object.h"

#include <afx.h>
#include <afxcoll.h>

#include <mapix.h>

class AVSess;
class CConfigObject;

// What a wrapper's Init makes: the configuration and the agent's session
// with its MAPI logon. Release logs off and frees them.
struct PolicyObjects {
    CConfigObject* pConfig = nullptr;
    IMAPISession* pSession = nullptr;
    AVSess* pSess = nullptr;
    void Release();
};

// The wrappers' Init: the computer name (E_UNEXPECTED, traced when
// bTraceNoComputer), the cluster test (a passive node: E_FAIL), then, when
// bLoad, the session, the logon and the configuration loaded. Traces carry
// "<pszClass::Init>".
HRESULT InitPolicyObjects(LPCSTR pszClass, bool bTraceNoComputer, bool bLoad, PolicyObjects& objects);

class CCVXConfigWrapper : public cvxatl::ObjectRoot, public ICVXConfigWrapper {
public:
    CCVXConfigWrapper();
    virtual ~CCVXConfigWrapper();

    BEGIN_COM_MAP(CCVXConfigWrapper)
    COM_INTERFACE_ENTRY(ICVXConfigWrapper)
    END_COM_MAP()

    void FinalRelease();

    STDMETHOD(Init)() override;
    STDMETHOD(GetStringProperty)(DWORD dwPropertyId, BSTR* pbstrValue) override;
    STDMETHOD(GetDWORDProperty)(DWORD dwPropertyId, DWORD* pdwValue) override;
    STDMETHOD(GetNotifyList)(IPersistMemory** ppIMemBlock) override;
    STDMETHOD(GetTrustedList)(IPersistMemory** ppIMemBlock) override;
    STDMETHOD(GetOnAccessABExtensionList)(IPersistMemory** ppIMemBlock) override;
    STDMETHOD(GetOnAccessABFilenameList)(IPersistMemory** ppIMemBlock) override;
    STDMETHOD(GetOnDemandExtensionList)(IPersistMemory** ppIMemBlock) override;
    STDMETHOD(GetOnDemandObjectList)(IPersistMemory** ppIMemBlock) override;
    STDMETHOD(SetDWORDProperty)(DWORD dwPropertyId, DWORD dwValue) override;
    STDMETHOD(SetStringProperty)(DWORD dwPropertyId, LPWSTR pszwValue) override;
    STDMETHOD(GetRegDWORDValue)(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName, DWORD* pdwValue) override;
    STDMETHOD(SetRegDWORDValue)(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName, DWORD dwValue,
                                LONG fCreate) override;
    STDMETHOD(DeleteRegValue)(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName) override;
    STDMETHOD(SetNotifyList)(LPWSTR pszwMailboxes) override;
    STDMETHOD(SetTrustedList)(LPWSTR pszwMailboxes) override;
    STDMETHOD(SetOnDemandObjectList)(LPWSTR pszwFolders, LPWSTR pszwMailboxes) override;
    STDMETHOD(SetOnDemandExtensionList)(LPWSTR pszwExtensions) override;
    STDMETHOD(SetOnAccessABExtensionList)(LPWSTR pszwExtensions) override;
    STDMETHOD(SetOnAccessABFilenameList)(LPWSTR pszwFilenames) override;
    STDMETHOD(GetOnAccessExtensionList)(IPersistMemory** ppIMemBlock) override;
    STDMETHOD(SetOnAccessExtensionList)(LPWSTR pszwExtensions) override;
    STDMETHOD(GetVersionInfo)(DWORD dwInfoType, BSTR* pbstrInfo) override;
    STDMETHOD(GetODSubjectBlockList)(IPersistMemory** ppIMemBlock) override;
    STDMETHOD(SetODSubjectBlockList)(LPWSTR pszwSubjectLines) override;
    STDMETHOD(GetOASubjectBlockList)(IPersistMemory** ppIMemBlock) override;
    STDMETHOD(SetOASubjectBlockList)(LPWSTR pszwSubjectLines) override;
    STDMETHOD(SaveConfig)() override;
    STDMETHOD(StartMSStore)() override;
    STDMETHOD(StopMSStore)() override;
    STDMETHOD(GetServerList)(IPersistMemory** ppIMemBlock) override;
    STDMETHOD(SetServerList)(LPWSTR pszwMailboxes) override;
    STDMETHOD(GetRegSTRINGValue)(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName, BSTR* pbstrValue) override;
    STDMETHOD(SetRegSTRINGValue)(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName, LPWSTR pszwValue,
                                 LONG fCreate) override;
    STDMETHOD(GetRegBINARYValue)(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName, BYTE* pbValue,
                                 DWORD* pdwSize) override;
    STDMETHOD(SetRegBINARYValue)(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName, BYTE* pbValue, DWORD dwSize,
                                 LONG fCreate) override;

private:
    HRESULT ListToMemBlock(CObject* pList, IPersistMemory** ppIMemBlock);
    HRESULT GetList(CObject* pList, IPersistMemory** ppIMemBlock);
    HRESULT SetStringList(LPWSTR pszwText, CStringList* pList);
    // Names resolved in the address book into CNotifyObject or CTrustObject records.
    HRESULT ResolveAddressList(LPWSTR pszwMailboxes, bool bTrusted, CObList& list);
    HRESULT AddFolderScanObjects(const CString& strFolders, CObList& list);
    HRESULT AddMailboxScanObjects(const CString& strMailboxes, CObList& list);

    PolicyObjects m_objects;
    CConfigObject*& m_pobjConfigObject = m_objects.pConfig;
    IMAPISession*& m_pSpMAPISession = m_objects.pSession;
    AVSess*& m_pAVSess = m_objects.pSess;
};

// "a||b|" into a and b (empty pieces dropped); the target is emptied first.
HRESULT SplitToStringList(LPCWSTR pszwText, LPCSTR pszSeparator, CStringList* pList);
// The org/site text "org\site" of a directory name "/o=org/ou=site/cn=...";
// a missing part is empty.
CString OrgSiteFromDirectoryName(const CString& strEmail);
// "NDATS=4123" becomes "NDATS=4.0.4123" in a version reply (when the key has
// "=" and a CR LF after it).
CString PrefixDatVersion(const CString& strReply);
