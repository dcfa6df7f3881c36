// The set-up's use of the Exchange directory: the report of a directory
// error and the test whether an object exists below the server. The
// directory API is bound by name from the library Initialise loaded, so the
// DLL loads on a computer without it (the action then reports that).
#include "CvxSetupApp.h"
#include "DapiError.h"
#include "DebugOut.h"
#include "MsiSession.h"
#include "ProductKey.h"
#include "RegMod.h"
#include "SetupDapi.h"
#include "SetupServer.h"
#include "SystemLogging.h"
#include "resource.h"

namespace {

// Looks up objects below an Exchange server through the directory API and reports the errors that
// API returns. Each method builds a short-lived binder from the library handle in theApp, so
// binding is repeated per call and no function pointer is shared between calls. The blocks the
// directory hands back, events as well as results, belong to the caller and go back through the
// binder's Free, which accepts null. SdAttributeList stands apart: it makes no call, but prepares
// the attribute list that a read of an object takes.
constexpr char kModule[] = "CvxSetup";
using Dapi = SetupDapi;

}  // namespace

// The structures hold pointers, not text: m_entry points at m_values, whose elements point into
// the strings of m_names. The object must therefore outlive the read that uses Entry(), and a copy
// of it would still point into the original.
SdAttributeList::SdAttributeList(LPCSTR pszNamingAttribute)
{
    const LPCSTR names[4] = {"Object-Class", "Obj-Container", pszNamingAttribute, "NT-Security-Descriptor"};
    for (int i = 0; i < 4; ++i) {
        m_names[i] = names[i];
        m_values[i].DapiType = DAPI_STRING8;
        m_values[i].Value.pszA = m_names[i].GetBuffer(0);
        // The length leaves out the terminating zero, so "Object-Class" is passed as 12.
        m_values[i].size = UINT(m_names[i].GetLength());
    }
    m_entry = {4, VALUE_ARRAY, m_values};
}

// Takes over pEvent: it is freed at the end, so a caller must neither use nor free it afterwards.
// A null event is accepted and shown as code 0.
void CCvxSetupApp::ReportDAPIError(DWORD dwMessageCode, _DAPI_EVENTA* pEvent)
{
    try {
        CString strText;
        strText.Format("DAPI Error <%x> - %s", pEvent ? unsigned(pEvent->dwDAPIError) : 0u,
                       CvxDapiErrorText(pEvent).GetString());
        CString strCaption;
        strCaption.LoadString(IDS_DAPI_ERROR);
        GeneralLogData data;
        data << strText;
        CSystemLogging::glSysLog(kLogError, 0, dwMessageCode, g_szLogCaption, strCaption, data);
        TraceToInstaller(strText);
        if (m_pMsgBox) m_pMsgBox->Show(strText, MB_ICONHAND, IDOK, kLogError);
    } catch (CException* e) {
        CDebugOut::Trace(CvxExceptionReport(e, kModule, __LINE__));
        e->Delete();
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
    }
    // Stands after the handlers, so the event is released even when formatting, logging or the
    // message box throws.
    Dapi(m_hDapi).Free(pEvent);
}

// FALSE means "not confirmed" rather than "absent": unbound functions, a failed site query and a
// failed session start give it too.
BOOL Server::IsDAPIObjectPresent(LPCSTR pszServer, LPCSTR pszObject)
{
    Dapi dapi(theApp.m_hDapi);
    if (!dapi.Bound()) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
        return FALSE;
    }
    RegMod product(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY);
    PDAPI_SITE_INFOA pSite = nullptr;
    PDAPI_EVENTA pEvent = dapi.pfnGetSiteInfo(0, const_cast<LPSTR>(pszServer), &pSite);
    if (pEvent || !pSite) {
        CDebugOut::Trace("<Server::IsDAPIObjectPresent> GetSiteInfo failed");
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
        dapi.Free(pEvent);
        dapi.Free(pSite);
        return FALSE;
    }
    CDebugOut::Trace("<Server::IsDAPIObjectPresent> GetSiteInfo succeeded");
    CString strObject;
    // With the server name "/o=A/ou=B/cn=C", the object "Microsoft Private MDB" becomes
    // "/o=A/ou=B/cn=C/cn=Microsoft Private MDB".
    strObject.Format("%s/cn=%s", pSite->pszServerDN ? pSite->pszServerDN : "", pszObject);

    DAPI_PARMSA parms = {};
    parms.dwDAPISignature = DAPI_SIGNATURE;
    parms.pszDSAName = const_cast<LPSTR>(pszServer);
    DAPI_HANDLE hSession = nullptr;
    pEvent = dapi.pfnStart(&hSession, &parms);
    if (pEvent) {
        CDebugOut::Trace("<Server::IsDAPIObjectPresent> DAPIStart failed");
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
        dapi.Free(pEvent);
        dapi.Free(pSite);
        if (hSession) dapi.pfnEnd(&hSession);
        return FALSE;
    }
    CDebugOut::Trace("<Server::IsDAPIObjectPresent> DAPIStart succeeded");

    BOOL bPresent = FALSE;
    // Starting at 1 means that a missing or unreadable registry value leads to the real directory
    // read.
    DWORD dwCheck = 1, cb = sizeof dwCheck, dwType = 0;
    // The bypass needs this exact object name, case included, and a DWORD of 0; a value of another
    // type is ignored.
    if (product.IsOpen() && strcmp(pszObject, "Microsoft Private MDB") == 0 &&
        RegQueryValueExA(product.GetKey(), "Install_CheckPrivMDB", nullptr, &dwType,
                         reinterpret_cast<LPBYTE>(&dwCheck), &cb) == ERROR_SUCCESS &&
        dwType == REG_DWORD && dwCheck == 0) {
        CDebugOut::Trace("<Server::IsDAPIObjectPresent> bypassing DAPIRead because of registry value "
                         "'Install_CheckPrivMDB'");
        bPresent = TRUE;
    } else {
        // One attribute is enough, since its value is never looked at: the object counts as
        // present when the read returns no event.
        char szAttr[] = "Obj-Dist-Name";
        ATT_VALUE name = {};
        name.DapiType = DAPI_STRING8;
        name.Value.pszA = szAttr;
        name.size = sizeof szAttr - 1;
        DAPI_ENTRY attrs = {1, VALUE_ARRAY, &name};
        PDAPI_ENTRY pValues = nullptr;
        PDAPI_ENTRY pAttrs = nullptr;
        pEvent = dapi.pfnRead(hSession, 0x00100000, strObject.GetBuffer(0), &attrs, &pValues, &pAttrs);
        strObject.ReleaseBuffer();
        bPresent = pEvent == nullptr;
        CDebugOut::Trace(bPresent ? "<Server::IsDAPIObjectPresent> private mail store found"
                                  : "<Server::IsDAPIObjectPresent> Could not find private mail store");
        dapi.Free(pEvent);
        dapi.Free(pValues);
        dapi.Free(pAttrs);
    }
    dapi.pfnEnd(&hSession);
    CDebugOut::Trace("<Server::IsDAPIObjectPresent> Cleanup");
    dapi.Free(pSite);
    return bPresent;
}
