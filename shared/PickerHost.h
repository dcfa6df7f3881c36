// What the picker dialogs ask of the programs that show them: the
// application's CConfigWinApp interface (the administered server's object
// name), FreeSRowSet, the mailbox dialog's MBObject records, and how a
// caught exception is reported (traced; in the administration extension
// also shown). One thread per dialog; the report switch is process-wide.
#pragma once

#include <afxwin.h>

#include <mapidefs.h>

class CConfigObject;

// Offered by the application objects of the administration extension and
// of the on-demand console; the dialogs find it with a run-time type test
// on AfxGetApp() and do nothing more without it.
class CConfigWinApp {
public:
    virtual ~CConfigWinApp() = default;
    // The application's configuration object (null where it has none).
    virtual CConfigObject* GetConfigObject() { return nullptr; }
    // The directory name of the administered server's configuration object:
    // site path + "/cn=Configuration/cn=Servers/cn=" + server + "/cn=" + "ZytSAdm5".
    virtual CString GetObjectName() = 0;
};

// The application's CConfigWinApp, or null.
CConfigWinApp* CvxGetConfigWinApp();

// Frees each row's values, then the row set (MAPIFreeBuffer); null is fine.
void FreeSRowSet(LPSRowSet pRows);

// One entry of the mailbox selection dialog; the owner sets the name, the
// buffer (new[]) and the count right after constructing it.
class MBObject : public CObject {
public:
    MBObject() = default;
    ~MBObject() override;
    MBObject(const MBObject&) = delete;
    MBObject& operator=(const MBObject&) = delete;

    CString m_strName;
    BYTE* m_pEntryID = nullptr;
    ULONG m_cbEntryID = 0;
};

// The administration extension switches this on at its start: caught
// exceptions of the shared dialogs are then also shown in a message box.
void CvxSetExceptionReportBox(BOOL bShow);
BOOL CvxGetExceptionReportBox();
// Traces the fixed report of a caught exception (null: an unknown one) and
// shows it with the exclamation icon when asked to or when the box is on.
void CvxReportSharedException(CException* e, LPCSTR pszModule, int nLine, BOOL bAlwaysShow = FALSE);

// Catches every exception of an operation body, reports it (bShow: also
// shown in every host) and runs the failure statement.
#define CVX_SHARED_CATCH_EX(module, bShow, onFailure) \
    catch (CException * e_) { \
        ::CvxReportSharedException(e_, module, __LINE__, bShow); \
        e_->Delete(); \
        onFailure; \
    } catch (...) { \
        ::CvxReportSharedException(nullptr, module, __LINE__, bShow); \
        onFailure; \
    }
#define CVX_SHARED_CATCH(module, onFailure) CVX_SHARED_CATCH_EX(module, FALSE, onFailure)
