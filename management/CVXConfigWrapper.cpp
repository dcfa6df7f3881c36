// The configuration wrapper. Divided into: helpers and the object's life;
// Init (the policy objects: session, configuration, load); settings by tag;
// the lists as memory blocks, read and written; versions; the save; the
// store's stop and start. The address-book and folder lists are in
// CVXConfigWrapperNames.cpp, the registry methods in
// CVXConfigWrapperRegistry.cpp.
#include "CVXConfigWrapper.h"

#include "AVSess.h"
#include "AdminMailslot.h"
#include "CVXConfigMemBlock.h"
#include "ClusterSup.h"
#include "ConfigObject.h"
#include "ExeModule.h"
#include "PolicyLogFile.h"
#include "PolicyPaths.h"
#include "ProductKey.h"
#include "StoreControl.h"

#include <oleauto.h>

#include <string>
#include <vector>

namespace {

// The byte count is passed explicitly, so the terminator is not counted in n; SysAllocStringLen
// adds its own. An empty text gives n = 0 and a valid empty BSTR, not null. *pbstr is written only
// on success, and the caller then owns the string.
HRESULT BstrFromAnsi(const CString& str, BSTR* pbstr)
{
    int n = MultiByteToWideChar(CP_ACP, 0, str, str.GetLength(), nullptr, 0);
    BSTR b = SysAllocStringLen(nullptr, UINT(n));
    if (!b) return E_OUTOFMEMORY;
    if (n) MultiByteToWideChar(CP_ACP, 0, str, str.GetLength(), b, n);
    *pbstr = b;
    return S_OK;
}

void NoProgress(LPCSTR, DWORD) {}

// GetComputerNameA takes the buffer size in cb and overwrites it with the length, so cb is set
// afresh on each call. False means that sz must not be used.
bool ComputerName(char (&sz)[17])
{
    DWORD cb = sizeof sz;
    return GetComputerNameA(sz, &cb) != FALSE;
}

// Tags whose text is a path: macros expanded, and for some the UNC form.
struct PathRule {
    ULONG ulTag;
    bool bUnc;
};
// A tag absent from this table is stored exactly as given. PR_UPD_SRCDIR gets its macros expanded
// and stays a local path; PR_LOG_PATH is expanded and then turned into its UNC form.
const PathRule kPathRules[] = {
    {PR_QTINEEID_NAME, false}, {PR_LOG_PATH, true}, {PR_UPD_SRCDIR, false},
    {PR_QTINE_DIRNAME, true},  {PR_QTINE_DBNAME, true},
};

}  // namespace

CCVXConfigWrapper::CCVXConfigWrapper() { PolicyTrace("<CCVXConfigWrapper> CONSTRUCTOR"); }

CCVXConfigWrapper::~CCVXConfigWrapper() { PolicyTrace("<CCVXConfigWrapper> DESTRUCTOR"); }

// The session is logged off here, before the destructor runs. PolicyObjects has no destructor of
// its own, so this call is what frees the configuration and the session at the end of the object's
// life.
void CCVXConfigWrapper::FinalRelease()
{
    PolicyTrace("<CCVXConfigWrapper::FinalRelease> Entered");
    m_objects.Release();
    PolicyTrace("<CCVXConfigWrapper::FinalRelease> Completed");
}

namespace {

// The session takes precedence: when pSess is given, pConfig is not looked at. Callers therefore
// pass the one they have just used and null for the other. Nothing is logged unless an error is
// both flagged and readable.
void ReportDapiErrors(AVSess* pSess, CConfigObject* pConfig)
{
    CString strName, strText;
    DWORD dwCode = 0;
    if (pSess) {
        if (pSess->HasDapiError() && pSess->GetDapiError(strName, strText, dwCode))
            _Module.ReportErrorEvent(strName, strText, dwCode);
    } else if (pConfig && pConfig->HasDapiError() && pConfig->GetDapiError(strName, strText, dwCode)) {
        _Module.ReportErrorEvent(strName, strText, dwCode);
    }
}

}  // namespace

// The MAPI session is logged off and released before the AVSess that created it is deleted. Each
// pointer is cleared, so a second call does nothing, and the wrapper's reference members, which
// alias these fields, see null at once.
void PolicyObjects::Release()
{
    if (pSession) {
        pSession->Logoff(0, 0, 0);
        pSession->Release();
        pSession = nullptr;
    }
    delete pSess;
    pSess = nullptr;
    delete pConfig;
    pConfig = nullptr;
}

// Only a missing computer name or a passive node stops Init before the objects are touched, and in
// both cases whatever an earlier Init loaded stays in place. A machine that is no cluster node, or
// whose cluster test fails, carries on as a single server.
HRESULT InitPolicyObjects(LPCSTR pszClass, bool bTraceNoComputer, bool bLoad, PolicyObjects& objects)
{
    PolicyTrace("<%s::Init> STARTED", pszClass);
    HRESULT hr = S_OK;
    char szComputer[17] = "";
    if (!ComputerName(szComputer)) {
        if (bTraceNoComputer) PolicyTrace("<%s::Init> GetComputerName failed = 0x%lx", pszClass, GetLastError());
        return E_UNEXPECTED;
    }
    {
        ClusterSup cluster;
        BOOL bNode = FALSE;
        DWORD e = cluster.CheckCluster(szComputer, &bNode);
        // The order of these branches matters: IsPassiveNode is asked only after CheckCluster has
        // found a node and cluster.Init has succeeded.
        if (e || !bNode) {
            PolicyTrace("<%s::Init> Computer:%s is not a cluster (0x%lx)", pszClass, szComputer, e);
        } else if ((e = cluster.Init()) != 0) {
            PolicyTrace("<%s::Init> ClusterSup::Init failed for computer:%s (0x%lx)", pszClass, szComputer, e);
        } else if (cluster.IsPassiveNode()) {
            PolicyTrace("<%s::Init> computer:%s is a passive cluster node - so fail gracefully", pszClass,
                        szComputer);
            return E_FAIL;
        } else {
            PolicyTrace("<%s::Init> computer:%s is an active cluster node - so apply Marlo settings", pszClass,
                        szComputer);
        }
    }
    // A second Init starts again from nothing.
    objects.Release();
    // Without bLoad the result is success with all three pointers null, so a caller must not take
    // S_OK to mean that a configuration exists.
    if (!bLoad) return S_OK;
    objects.pConfig = new (std::nothrow) CConfigObject;
    // The session is made only when the configuration could be allocated, so one test below covers
    // both failures.
    if (objects.pConfig) objects.pSess = new (std::nothrow) AVSess("");
    if (!objects.pConfig || !objects.pSess) {
        hr = E_OUTOFMEMORY;
    } else {
        ReportDapiErrors(objects.pSess, nullptr);
        hr = objects.pSess->hrCreate(&objects.pSession);
        ReportDapiErrors(objects.pSess, nullptr);
        if (SUCCEEDED(hr)) {
            // Both names are copied from the session once the logon has succeeded, and they are in
            // place before DoLoadReally runs. Keep that order.
            objects.pConfig->m_strSiteDN = objects.pSess->GetSiteName();
            objects.pConfig->m_strServerName = objects.pSess->GetServerName();
            hr = objects.pConfig->DoLoadReally();
            ReportDapiErrors(nullptr, objects.pConfig);
            if (SUCCEEDED(hr)) hr = S_OK;
        }
    }
    // Dropping the configuration is what marks the object as not loaded: the property and list
    // methods test that pointer and refuse to work. The session objects stay until the next Init
    // or the final release.
    if (FAILED(hr)) {
        delete objects.pConfig;
        objects.pConfig = nullptr;
    }
    PolicyTrace("<%s::Init> COMPLETED with 0x%lx", pszClass, hr);
    return hr;
}

STDMETHODIMP CCVXConfigWrapper::Init() { return InitPolicyObjects("CCVXConfigWrapper", true, true, m_objects); }

STDMETHODIMP CCVXConfigWrapper::GetStringProperty(DWORD dwPropertyId, BSTR* pbstrValue)
{
    if (!pbstrValue) return E_POINTER;
    *pbstrValue = nullptr;
    // This pointer is an alias of m_objects.pConfig. It is null before Init and after a failed
    // Init, so the test also enforces that Init comes first.
    if (!m_pobjConfigObject) return E_UNEXPECTED;
    CString strValue;
    HRESULT hr = m_pobjConfigObject->GetProperty(dwPropertyId, strValue);
    if (FAILED(hr)) return hr;
    return BstrFromAnsi(strValue, pbstrValue);
}

STDMETHODIMP CCVXConfigWrapper::GetDWORDProperty(DWORD dwPropertyId, DWORD* pdwValue)
{
    if (!pdwValue) return E_POINTER;
    *pdwValue = 0;
    if (!m_pobjConfigObject) return E_UNEXPECTED;
    // The value is read into a local, so on failure the caller still sees the zero set above and
    // not a half-finished result.
    ULONG ul = 0;
    HRESULT hr = m_pobjConfigObject->GetProperty(dwPropertyId, &ul);
    if (FAILED(hr)) return hr;
    *pdwValue = ul;
    return S_OK;
}

STDMETHODIMP CCVXConfigWrapper::SetDWORDProperty(DWORD dwPropertyId, DWORD dwValue)
{
    if (!m_pobjConfigObject) return E_UNEXPECTED;
    HRESULT hr = m_pobjConfigObject->SetProperty(dwPropertyId, ULONG(dwValue));
    return FAILED(hr) ? hr : S_OK;
}

// The text is prepared completely before SetProperty is called, so a failed macro expansion leaves
// the old setting unchanged. The change is made in memory only; SaveConfig makes it permanent.
STDMETHODIMP CCVXConfigWrapper::SetStringProperty(DWORD dwPropertyId, LPWSTR pszwValue)
{
    if (!pszwValue) return E_INVALIDARG;
    if (!m_pobjConfigObject) return E_UNEXPECTED;
    CString strValue(pszwValue);
    for (const PathRule& rule : kPathRules) {
        if (rule.ulTag != dwPropertyId) continue;
        HRESULT hr = ExpandPathMacros(strValue, strValue);
        if (FAILED(hr)) return hr;
        if (rule.bUnc) {
            CString strUnc;
            // The UNC form is optional. Any result other than S_OK, including other success codes,
            // keeps the expanded path and the setting is still stored.
            if (ConvertPathToUNC(strValue, strUnc) == S_OK) strValue = strUnc;
        }
    }
    HRESULT hr = m_pobjConfigObject->SetProperty(dwPropertyId, strValue);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CCVXConfigWrapper::ListToMemBlock(CObject* pList, IPersistMemory** ppIMemBlock)
{
    if (!pList) return E_INVALIDARG;
    if (!ppIMemBlock) return E_POINTER;
    *ppIMemBlock = nullptr;
    cvxatl::ComObject<CCVXConfigMemBlock>* pBlock = nullptr;
    // The block is reached through the pMem reference taken below. Until that reference exists it
    // has to be deleted directly; afterwards Release gives it up. On success that same reference
    // passes to the caller, so there is no AddRef here.
    HRESULT hr = cvxatl::ComObject<CCVXConfigMemBlock>::CreateInstance(&pBlock);
    if (FAILED(hr)) return hr;
    IPersistMemory* pMem = nullptr;
    if (FAILED(pBlock->QueryInterface(IID_IPersistMemory, reinterpret_cast<void**>(&pMem)))) {
        delete pBlock;
        return E_UNEXPECTED;
    }
    hr = pBlock->SerializeListToMemBlock(pList);
    if (FAILED(hr)) {
        pMem->Release();
        return hr;
    }
    *ppIMemBlock = pMem;
    return S_OK;
}

// The configuration is tested before the list, so a call made before Init returns E_UNEXPECTED.
// Otherwise the null list passed by the getters would surface as E_INVALIDARG from ListToMemBlock.
HRESULT CCVXConfigWrapper::GetList(CObject* pList, IPersistMemory** ppIMemBlock)
{
    if (!ppIMemBlock) return E_POINTER;
    *ppIMemBlock = nullptr;
    if (!m_pobjConfigObject) return E_UNEXPECTED;
    HRESULT hr = ListToMemBlock(pList, ppIMemBlock);
    return FAILED(hr) ? hr : S_OK;
}

// The lists below are members of the configuration; the getters take their
// address only once it is known to exist.
#define CVX_LIST_GETTER(method, member)                                                    \
    STDMETHODIMP CCVXConfigWrapper::method(IPersistMemory** ppIMemBlock)                    \
    {                                                                                      \
        return GetList(m_pobjConfigObject ? &m_pobjConfigObject->member : nullptr, ppIMemBlock); \
    }
// String lists and record lists share one path, because each is passed as a CObject that writes
// itself through Serialize. The caller gets an image of the list at this moment; later changes to
// the list do not reach it.
CVX_LIST_GETTER(GetNotifyList, m_NotifyList)
CVX_LIST_GETTER(GetTrustedList, m_TrustList)
CVX_LIST_GETTER(GetOnAccessABExtensionList, m_BlockExtList)
CVX_LIST_GETTER(GetOnAccessABFilenameList, m_BlockNameList)
CVX_LIST_GETTER(GetOnDemandExtensionList, m_ODExtList)
CVX_LIST_GETTER(GetOnDemandObjectList, m_ODList)
CVX_LIST_GETTER(GetOnAccessExtensionList, m_OAExtList)
CVX_LIST_GETTER(GetODSubjectBlockList, m_ODSubjectList)
CVX_LIST_GETTER(GetOASubjectBlockList, m_OASubjectList)
CVX_LIST_GETTER(GetServerList, m_UpdateServerList)
#undef CVX_LIST_GETTER

HRESULT SplitToStringList(LPCWSTR pszwText, LPCSTR pszSeparator, CStringList* pList)
{
    // An empty separator is refused because the loop below would then never move forward. The
    // arguments are checked before RemoveAll, so a refused call leaves the target list as it was.
    if (!pszwText || !pszSeparator || !*pszSeparator || !pList) return E_INVALIDARG;
    CString strText(pszwText);
    const int cchSep = int(strlen(pszSeparator));
    pList->RemoveAll();
    int start = 0;
    for (;;) {
        // With ".exe|.com" and "|", the first search finds 4 and adds ".exe", and start becomes 5.
        // The second finds nothing, so the rest, ".com", is added and the loop ends. Empty text
        // adds nothing and leaves an empty list.
        int at = strText.Find(pszSeparator, start);
        CString strPiece = at < 0 ? strText.Mid(start) : strText.Mid(start, at - start);
        if (!strPiece.IsEmpty()) pList->AddTail(strPiece);
        if (at < 0) break;
        start = at + cchSep;
    }
    return S_OK;
}

// A missing configuration gives E_POINTER here, where the getters give E_UNEXPECTED. The test must
// come before the split, since the setters pass a null list in that case.
HRESULT CCVXConfigWrapper::SetStringList(LPWSTR pszwText, CStringList* pList)
{
    if (!pszwText) return E_INVALIDARG;
    if (!m_pobjConfigObject) return E_POINTER;
    HRESULT hr = SplitToStringList(pszwText, "|", pList);
    return FAILED(hr) ? hr : S_OK;
}

#define CVX_LIST_SETTER(method, member)                                                            \
    STDMETHODIMP CCVXConfigWrapper::method(LPWSTR pszwText)                                         \
    {                                                                                              \
        return SetStringList(pszwText, m_pobjConfigObject ? &m_pobjConfigObject->member : nullptr); \
    }
// Each setter replaces the whole list; none of them appends. An empty string therefore clears the
// list, while a null string is refused and changes nothing.
CVX_LIST_SETTER(SetOnDemandExtensionList, m_ODExtList)
CVX_LIST_SETTER(SetOnAccessABExtensionList, m_BlockExtList)
CVX_LIST_SETTER(SetOnAccessABFilenameList, m_BlockNameList)
CVX_LIST_SETTER(SetOnAccessExtensionList, m_OAExtList)
CVX_LIST_SETTER(SetODSubjectBlockList, m_ODSubjectList)
CVX_LIST_SETTER(SetOASubjectBlockList, m_OASubjectList)
CVX_LIST_SETTER(SetServerList, m_UpdateServerList)
#undef CVX_LIST_SETTER

CString PrefixDatVersion(const CString& strReply)
{
    const int key = strReply.Find("NDATS");
    if (key < 0) return strReply;
    const int eq = strReply.Find('=', key);
    // Without an equals sign and a line end after the key the reply is returned unchanged, so an
    // incomplete line is never rewritten.
    if (eq < 0 || strReply.Find("\r\n", eq) < 0) return strReply;
    // Blanks after the equals sign are dropped. In "NDATS= 4123" followed by CR LF, eq is 5 and
    // value moves from 6 to 7, which gives "NDATS=4.0.4123" with the line end kept.
    int value = eq + 1;
    while (value < strReply.GetLength() && (strReply[value] == ' ' || strReply[value] == '\t')) ++value;
    return strReply.Left(eq + 1) + "4.0." + strReply.Mid(value);
}

// Type 1 reads the version resource of a file on disk, type 3 asks the running service, and any
// other value is E_INVALIDARG. All of them need a loaded configuration, although neither query
// reads from it.
STDMETHODIMP CCVXConfigWrapper::GetVersionInfo(DWORD dwInfoType, BSTR* pbstrInfo)
{
    if (!pbstrInfo) return E_POINTER;
    *pbstrInfo = nullptr;
    if (!m_pobjConfigObject) return E_UNEXPECTED;
    CString strInfo;
    if (dwInfoType == 1) {
        CString strDir;
        if (!GetConfigDir(strDir)) return E_UNEXPECTED;
        if (strDir.IsEmpty() || strDir[strDir.GetLength() - 1] != '\\') strDir += '\\';
        strDir += "i386\\ZytSAdm.dll";
        DWORD dwHandle = 0, cb = GetFileVersionInfoSizeA(strDir, &dwHandle);
        if (!cb) return E_UNEXPECTED;
        std::vector<BYTE> data(cb);
        void* pValue = nullptr;
        UINT cch = 0;
        // Only the U.S. English Unicode string block is looked up. A file that keeps its version
        // text under another language gives E_UNEXPECTED.
        if (!GetFileVersionInfoA(strDir, 0, cb, data.data()) ||
            !VerQueryValueA(data.data(), "\\StringFileInfo\\040904B0\\FileVersion", &pValue, &cch) || !pValue)
            return E_UNEXPECTED;
        strInfo = CString(static_cast<const char*>(pValue), int(strnlen(static_cast<const char*>(pValue), cch)));
    } else if (dwInfoType == 3) {
        char szComputer[262] = "";
        DWORD cb = 261;
        if (!GetComputerNameA(szComputer, &cb)) return E_UNEXPECTED;
        // The reply slot exists only while this call waits, so only a reply
        // to this request can be read from it.
        HANDLE hReply = CreateMailslotA(CVX_VERSION_MAILSLOT_LOCAL, 0, 1000, nullptr);
        if (hReply == INVALID_HANDLE_VALUE) return E_OUTOFMEMORY;
        CString strSlot;
        strSlot.Format(CVX_ADMIN_MAILSLOT_FORMAT, szComputer);
        // The reply slot already exists at this point, so an answer has somewhere to go however
        // fast the service is. From here on every exit must close hReply.
        HANDLE hService = CreateFileA(strSlot, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (hService == INVALID_HANDLE_VALUE) {
            CloseHandle(hReply);
            return E_OUTOFMEMORY;
        }
        CString strRequest;
        strRequest.Format(CVX_ADMIN_VERSION_FORMAT, int(GetTickCount()), szComputer);
        DWORD put = 0;
        // The added one sends the terminating zero along with the text.
        BOOL ok = WriteFile(hService, static_cast<LPCSTR>(strRequest), DWORD(strRequest.GetLength() + 1), &put, nullptr);
        CloseHandle(hService);
        if (!ok) {
            CloseHandle(hReply);
            return E_FAIL;
        }
        Sleep(100);
        std::vector<char> buf(8192);
        DWORD got = 0;
        bool bRead = ReadFile(hReply, buf.data(), DWORD(buf.size()), &got, nullptr) != FALSE;
        // Each ReadFile can itself wait one second, the timeout given when the slot was created,
        // but waited counts only the sleeps. Ten retries follow the first read, and the eleventh
        // sleep ends the loop, so a silent service holds the caller for about 22 seconds.
        for (DWORD waited = 0; !bRead;) {
            Sleep(1000);
            waited += 1000;
            if (waited > 10000) break;
            bRead = ReadFile(hReply, buf.data(), DWORD(buf.size()), &got, nullptr) != FALSE;
        }
        CloseHandle(hReply);
        if (!bRead) return E_UNEXPECTED;
        // The text ends at the first zero or after the bytes received, whichever comes first, so a
        // reply without a terminator is not read past its end.
        strInfo = PrefixDatVersion(CString(buf.data(), int(strnlen(buf.data(), got))));
    } else {
        return E_INVALIDARG;
    }
    return BstrFromAnsi(strInfo, pbstrInfo);
}

STDMETHODIMP CCVXConfigWrapper::SaveConfig()
{
    PolicyTrace("<CCVXConfigWrapper::SaveConfig> START");
    if (!m_pobjConfigObject) {
        PolicyTrace("<CCVXConfigWrapper::SaveConfig> m_pobjConfigObject == NULL");
        return E_UNEXPECTED;
    }
    const BYTE zero[5] = {};
    m_pobjConfigObject->SetInstallBlob(zero, sizeof zero);
    HRESULT hr = m_pobjConfigObject->SaveConfig();
    ReportDapiErrors(nullptr, m_pobjConfigObject);
    if (FAILED(hr)) {
        PolicyTrace("<CCVXConfigWrapper::SaveConfig> m_pobjConfigObject->SaveConfig FAILED. return value 0x%08lx", hr);
        return hr;
    }
    // The configuration is already saved here. Failing to open or write the slot is therefore only
    // traced, and the caller still gets S_OK; the service has then not been told of the change.
    HANDLE h = CreateFileA(CVX_ADMIN_MAILSLOT_LOCAL, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        PolicyTrace("<CCVXConfigWrapper::SaveConfig> CreateFile FAILED. return value 0x%08lx",
                    HRESULT_FROM_WIN32(GetLastError()));
    } else {
        CString strUpdate;
        strUpdate.Format(CVX_ADMIN_UPDATE_FORMAT, int(GetTickCount()));
        DWORD put = 0;
        if (!WriteFile(h, static_cast<LPCSTR>(strUpdate), DWORD(strUpdate.GetLength() + 1), &put, nullptr))
            PolicyTrace("<CCVXConfigWrapper::SaveConfig> WriteFile FAILED. return value 0x%08lx",
                        HRESULT_FROM_WIN32(GetLastError()));
        CloseHandle(h);
    }
    hr = S_OK;
    PolicyTrace("<CCVXConfigWrapper::SaveConfig> END. return value 0x%08lx", hr);
    return hr;
}

STDMETHODIMP CCVXConfigWrapper::StartMSStore()
{
    char szComputer[17] = "";
    if (!ComputerName(szComputer)) return E_UNEXPECTED;
    DWORD dwMode = 0;
    // The registry method takes non-const LPWSTR arguments, so the literals are copied into
    // writable strings.
    std::wstring key = L"" CVX_PRODUCT_KEY, value = L"Mode";
    HRESULT hr = GetRegDWORDValue(DWORD(ULONG_PTR(HKEY_LOCAL_MACHINE)), key.data(), value.data(), &dwMode);
    if (FAILED(hr)) return hr;
    // Bit 4 decides whether the control services are installed first: mode 6 installs them, mode 3
    // goes straight to the start. A failed installation, like a failed read of the mode, returns
    // before the store is started.
    if (dwMode & 4) {
        hr = AvVersions_InstallEseControlServices(szComputer);
        if (FAILED(hr)) return hr;
    }
    return AvVersions_StartStoreService(szComputer, NoProgress, 0, nullptr);
}

// Stopping needs neither the mode value nor a loaded configuration, so it works before Init.
STDMETHODIMP CCVXConfigWrapper::StopMSStore()
{
    char szComputer[17] = "";
    if (!ComputerName(szComputer)) return E_UNEXPECTED;
    return AvVersions_StopStoreService(szComputer, NoProgress);
}
