// The page framework (see InitDLL.h): the extension table's entries, the
// sheet builder, the page dialog procedure and the page bases.
#include "InitDLL.h"

#include "ConfigTrace.h"

#include <prsht.h>

namespace {

// Connects the host's property sheet with the page objects. Each page appends itself to this list
// in its constructor; Initialize takes the host's tables and returns the extension table,
// BuildSheet makes one record per page, and PageDlgProc uses the record's lParam to find the page
// for a new window. From then on the table's functions reach a page by its window through
// FindPage. The list holds pointers without owning the pages, and it must exist before the first
// page is constructed.
CPtrList* g_pPages = nullptr;
// The page list exists before any page or the application object.
struct PageListInit {
    PageListInit() { g_pPages = new CPtrList(2); }
    ~PageListInit() {
        g_pPages->RemoveAll();
        delete g_pPages;
        // Cleared so that a page destroyed after the list can tell it is gone; ~CAdminDialog tests
        // for this.
        g_pPages = nullptr;
    }
} g_pageListInit __attribute__((init_priority(101)));

// Owned here and only lent to the caller of BuildSheet; it lasts until ExtFreeSheet or the next
// build.
ADMIN_SHEETRECORD* g_pRecords = nullptr;

BOOL WINAPI ExtTrue() { return TRUE; }
LONG WINAPI ExtZero() { return 0; }
LONG WINAPI ExtMinusOne() { return -1; }

BOOL WINAPI ExtHasHelp(HWND hWnd) {
    CAdminDialog* p = CInitDLL::FindPage(hWnd);
    return p ? p->bHasHelp() : FALSE;
}
BOOL WINAPI ExtHelp(HWND hWnd) {
    if (CAdminDialog* p = CInitDLL::FindPage(hWnd)) p->DoHelp();
    return TRUE;
}
BOOL WINAPI ExtSave(HWND hWnd) {
    CAdminDialog* p = CInitDLL::FindPage(hWnd);
    // A window that belongs to no page counts as saved.
    return p ? p->bSaveData() : TRUE;
}
BOOL WINAPI ExtCommit(HWND hWnd) {
    CAdminDialog* p = CInitDLL::FindPage(hWnd);
    return p ? p->bCommitData() : TRUE;
}
void WINAPI ExtFreeSheet() {
    delete[] g_pRecords;
    g_pRecords = nullptr;
}

const char kNoHelp[] = "Help is not available for this property sheet.";

}  // namespace

CPtrList& AdminPageList() { return *g_pPages; }

ADMIN_HOSTBLOCK CInitDLL::s_block = {};
ADMIN_HOSTTABLE CInitDLL::s_host = {};
BOOL CInitDLL::s_bHost = FALSE;
ADMIN_OBJECTINFO* CInitDLL::s_pInfo = nullptr;
BOOL CInitDLL::s_bReadOnly = FALSE;
// Filled by position, so the entries must stay in the order of the structure's fields.
ADMIN_EXTENSIONTABLE CInitDLL::s_table = {13,      &ExtTrue,   &ExtTrue, nullptr,  &ExtZero,     &ExtMinusOne,
                                          &ExtHasHelp, &ExtHelp, &ExtSave, &ExtCommit, &ExtFreeSheet};

CInitDLL::~CInitDLL() {
    if (m_pSheetWrapper) {
        // Detached first, because deleting a CWnd that still has its handle would destroy the
        // host's sheet window.
        m_pSheetWrapper->Detach();
        delete m_pSheetWrapper;
        m_pSheetWrapper = nullptr;
    }
}

BOOL CInitDLL::InitInstance() {
    m_crDlgBk = RGB(192, 192, 192);
    return TRUE;
}

ADMIN_EXTENSIONTABLE* CInitDLL::Initialize(const ADMIN_HOSTBLOCK* pBlock, const ADMIN_HOSTTABLE* pHost) {
    s_block = *pBlock;
    s_host = *pHost;
    s_bHost = TRUE;
    return &s_table;
}

BOOL CInitDLL::BuildSheet(ADMIN_OBJECTINFO* pInfo, DWORD dwFlags, ADMIN_SHEETRECORD** ppRecords, ULONG* pcRecords,
                          LONG_PTR* pContext) {
    // Only the pointer is kept, so the block must stay valid for as long as ObjectInfo is used.
    s_pInfo = pInfo;
    s_bReadOnly = (dwFlags & ADMIN_SHEET_READONLY) != 0;
    HINSTANCE hRes = AfxGetResourceHandle();
    // The primary language when the resources carry it, else English.
    WORD wPrimary = PRIMARYLANGID(LOWORD(pInfo->dwLanguage));
    WORD wLanguage = 9;
    for (POSITION pos = AdminPageList().GetHeadPosition(); pos;) {
        auto* page = static_cast<CAdminDialog*>(AdminPageList().GetNext(pos));
        // The first page's template decides for the whole sheet. For dwLanguage 0x0407 the primary
        // language is 7; a dialog template stored under 0x0007 gives 7, otherwise 9 stays.
        if (::FindResourceExA(hRes, MAKEINTRESOURCEA(5), MAKEINTRESOURCEA(page->m_nIDTemplate),
                              MAKELANGID(wPrimary, SUBLANG_NEUTRAL))) {
            wLanguage = wPrimary;
        }
        break;
    }
    const ULONG count = static_cast<ULONG>(AdminPageList().GetCount());
    *pcRecords = count;
    // Frees the records of the build before, so pointers handed out then are no longer valid.
    ExtFreeSheet();
    g_pRecords = new (std::nothrow) ADMIN_SHEETRECORD[count ? count : 1];
    if (!g_pRecords) return FALSE;
    ULONG i = 0;
    for (POSITION pos = AdminPageList().GetHeadPosition(); pos; ++i) {
        auto* page = static_cast<CAdminDialog*>(AdminPageList().GetNext(pos));
        ADMIN_SHEETRECORD& r = g_pRecords[i];
        r.hTemplateModule = hRes;
        r.dwTemplateId = page->m_nIDTemplate;
        r.pfnDlgProc = &CInitDLL::PageDlgProc;
        r.dwTitleId = page->m_nIDTitle;
        r.lParam = reinterpret_cast<LPARAM>(page);
        r.wLanguage = wLanguage;
    }
    *ppRecords = g_pRecords;
    *pContext = 0;
    return TRUE;
}

CAdminDialog* CInitDLL::FindPage(HWND hWnd) {
    // A page without a window has a null m_hWnd, so a null argument would match it.
    if (!g_pPages || !hWnd) return nullptr;
    for (POSITION pos = g_pPages->GetHeadPosition(); pos;) {
        auto* page = static_cast<CAdminDialog*>(g_pPages->GetNext(pos));
        if (page->m_hWnd == hWnd) return page;
    }
    return nullptr;
}

INT_PTR CALLBACK CInitDLL::PageDlgProc(HWND hWnd, UINT nMsg, WPARAM, LPARAM lParam) {
    if (nMsg != WM_INITDIALOG) return FALSE;  // the page object has the window from here on
    auto* psp = reinterpret_cast<PROPSHEETPAGEA*>(lParam);
    CAdminDialog* page = nullptr;
    for (POSITION pos = AdminPageList().GetHeadPosition(); psp && pos;) {
        auto* p = static_cast<CAdminDialog*>(AdminPageList().GetNext(pos));
        // The value is compared with the pages in the list before it counts as one, so an unknown
        // lParam leaves page null.
        if (reinterpret_cast<LPARAM>(p) == psp->lParam) page = p;
    }
    if (!page) return TRUE;
    auto* app = dynamic_cast<CInitDLL*>(AfxGetApp());
    HWND hSheet = ::GetParent(hWnd);
    // The first page to open wraps the sheet as the main window; later ones find m_pMainWnd set.
    if (app && !app->m_pMainWnd && hSheet) {
        app->m_pSheetWrapper = new CWnd;
        app->m_pSheetWrapper->Attach(hSheet);
        app->m_pMainWnd = app->m_pSheetWrapper;
    }
    return page->HandleInitDialog(hWnd);
}

BEGIN_MESSAGE_MAP(CADialog, CDialog)
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

HBRUSH CADialog::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
    auto* app = dynamic_cast<CInitDLL*>(AfxGetApp());
    COLORREF bk = app ? app->m_crDlgBk : ::GetSysColor(COLOR_BTNFACE);
    // Made on first use and kept as a member, since the returned brush must still exist after the
    // handler ends.
    if (!m_brBk.GetSafeHandle()) m_brBk.CreateSolidBrush(bk);
    (void)pWnd;
    if (nCtlColor == CTLCOLOR_EDIT || nCtlColor == CTLCOLOR_STATIC) {
        pDC->SetTextColor(::GetSysColor(COLOR_WINDOWTEXT));
        if (nCtlColor == CTLCOLOR_EDIT) return static_cast<HBRUSH>(::GetSysColorBrush(COLOR_WINDOW));
    }
    // The text background has to match the brush, or the letters would stand in boxes of another
    // colour.
    pDC->SetBkColor(bk);
    return static_cast<HBRUSH>(m_brBk.GetSafeHandle());
}

CAdminDialog::CAdminDialog(UINT nIDTemplate, UINT nIDTitle, LPCWSTR) : CADialog(nIDTemplate), m_nIDTemplate(nIDTemplate), m_nIDTitle(nIDTitle) {
    AdminPageList().AddTail(this);
}

CAdminDialog::~CAdminDialog() {
    if (g_pPages)
        if (POSITION pos = g_pPages->Find(this)) g_pPages->RemoveAt(pos);
}

BOOL CAdminDialog::bHasHelp() {
    AfxMessageBox(kNoHelp);
    return FALSE;
}

void CAdminDialog::DoHelp() { AfxMessageBox(kNoHelp); }

BOOL CAdminDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    if (HWND hSheet = ::GetParent(m_hWnd)) {
        char sz[256] = "";
        ::GetWindowTextA(hSheet, sz, sizeof sz);
        m_strSheetCaption = sz;
    }
    if (const ADMIN_HOSTTABLE* host = CInitDLL::HostTable()) {
        if (host->pfnObjectIcon) host->pfnObjectIcon(m_hWnd, 1000);
        if (host->pfnObjectName) host->pfnObjectName(m_hWnd, 1001);
    }
    return TRUE;
}

// The flag is the page's own and is set even when there is no host table to notify.
void CAdminDialog::MarkChanged(int& nModified) {
    nModified = 1;
    if (const ADMIN_HOSTTABLE* host = CInitDLL::HostTable())
        if (host->pfnDataChanged) host->pfnDataChanged(m_hWnd);
}
