// The start-up progress dialog of the scanning service.
#include "Startup.h"

#include "Mirlo32.h"
#include "resource.h"

namespace {

void TraceException(LPCSTR pszCause) { ServiceTrace("%s", LPCSTR(CvxExceptionReport(pszCause, "Startup", __LINE__))); }

void Pump()
{
    MSG msg;
    // The dialog is modeless and has no message loop of its own; without this it would not repaint
    // while the thread is busy starting up.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

}  // namespace

CStartup::CStartup(int nSteps, CWnd* pParent) : m_nSteps(nSteps)
{
    ServiceTrace("<CStartup::CStartup> - Start");
    try {
        m_strStatus.Empty();
        // If Create fails the object stays without a window, and SetStep and Finish then return
        // early.
        if (Create(IDD_STARTUP, pParent)) {
            CenterWindow();
            ShowWindow(SW_SHOW);
            Pump();
        }
    } catch (...) {
        TraceException("Unknown");
    }
    ServiceTrace("<CStartup::CStartup> - End");
}

CStartup::~CStartup()
{
    if (GetSafeHwnd()) DestroyWindow();
}

void CStartup::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_STARTUP_PROGRESS, m_Progress);
    DDX_Text(pDX, IDC_STARTUP_STATUS, m_strStatus);
}

BOOL CStartup::OnInitDialog()
{
    ServiceTrace("<CStartup::OnInitDialog> - Start");
    try {
        // The base call runs DoDataExchange, which attaches m_Progress to its control, so the bar
        // can be used only after it.
        CDialog::OnInitDialog();
        m_Progress.SetRange32(0, m_nSteps);
        m_Progress.SetStep(1);
        m_strStatus = LanguageString(IDS_STARTUP_WAIT);
        UpdateData(FALSE);
    } catch (...) {
        TraceException("Unknown");
    }
    ServiceTrace("<CStartup::OnInitDialog> - End");
    return TRUE;
}

void CStartup::SetStep(LPCSTR pszText, BOOL bAdvance)
{
    try {
        if (!GetSafeHwnd()) return;
        ::SetDlgItemTextA(m_hWnd, IDC_STARTUP_STATUS, pszText);
        // Keeps the member in step with the control, or a later UpdateData(FALSE) would bring back
        // the old text.
        m_strStatus = pszText;
        if (bAdvance) m_Progress.StepIt();
        Pump();
    } catch (...) {
        TraceException("Unknown");
    }
}

void CStartup::Finish()
{
    if (!GetSafeHwnd()) return;
    // Fills the bar however many steps were taken.
    m_Progress.SetPos(m_nSteps);
    Pump();
}
