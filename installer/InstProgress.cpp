// The set-up's progress window (see InstProgress.h).
#include "InstProgress.h"

#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "MsiSession.h"
#include "SetupHelpers.h"
#include "resource.h"

#include <cvxmfc/ExceptionReport.h>

namespace {

constexpr char kModule[] = "InstProgress";

// An exception in a window step is traced and goes no further.
template <class F>
void Guarded(F f, int nLine)
{
    CvxGuarded(kModule, nLine, f);
}

}  // namespace

CInstProgress::CInstProgress(CWnd* pParent)
{
    Guarded(
        [&] {
            CDebugOut::Trace("CInstProgress::CInstProgress START");
            // Create calls OnInitDialog before it returns. If it fails, the object stays usable
            // without a window, and SetText then only stores the text.
            if (Create(IDD_INST_PROGRESS, pParent)) {
                CenterWindow();
                if (!IsUILevelNone()) ShowWindow(SW_SHOWNORMAL);
            }
            CDebugOut::Trace("CInstProgress::CInstProgress END");
        },
        __LINE__);
}

CInstProgress::~CInstProgress()
{
    Guarded(
        [&] {
            // There is no window when Create failed. For a modeless dialog EndDialog only hides
            // the window, so DestroyWindow is needed to remove it.
            if (m_hWnd) {
                EndDialog(0);
                DestroyWindow();
            }
        },
        __LINE__);
}

BOOL CInstProgress::OnInitDialog()
{
    Guarded(
        [&] {
            CDebugOut::Trace("CInstProgress::OnInitDialog START");
            // The base class moves m_strText into the control through DoDataExchange, so it runs
            // before the window is adjusted.
            CDialog::OnInitDialog();
            CenterWindow();
            SetWindowText(theApp.m_strWindowTitle);
            SetIcon(theApp.m_hIcon, FALSE);
            CDebugOut::Trace("CInstProgress::OnInitDialog END");
        },
        __LINE__);
    return TRUE;
}

void CInstProgress::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_PROGRESS_TEXT, m_strText);
}

void CInstProgress::SetText(LPCSTR pszText)
{
    Guarded(
        [&] {
            CDebugOut::Trace("CInstProgress::SetText START");
            // Null counts as empty text. The member is kept in step with the control, so a later
            // data exchange does not bring back an older line.
            m_strText = pszText ? pszText : "";
            if (m_hWnd) SetDlgItemText(IDC_PROGRESS_TEXT, m_strText);
            CDebugOut::Trace("CInstProgress::SetText END");
        },
        __LINE__);
}
