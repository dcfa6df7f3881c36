// The version page (see Version.h). The reply mailslot exists before the
// request is written, so an immediate answer is not lost; it is read only
// while the page waits, by the size of its next message, and closed when a
// reply came or the wait ended, so a late or foreign message is never shown.
#include "Version.h"

#include "AdminMailslot.h"
#include "AdminOnlyMailslot.h"
#include "PageHelpers.h"
#include "SAdmin.h"
#include "TraceLib.h"
#include "VersionReply.h"
#include "resource.h"

#include <vector>

namespace {

#define VERSION_CATCH(onFailure) ZYT_CATCH(".\\Version", onFailure)

// A reply is a few lines and the names of the extra DAT files; anything
// larger is read and dropped.
constexpr DWORD kReplyMax = 65536;

const struct {
    const char* key;
    int id;
} kKeys[] = {
    {CVX_VERSION_KEY_SERVICE, IDC_VER_SERVICE}, {CVX_VERSION_KEY_ENGINE, IDC_VER_ENGINE},
    {CVX_VERSION_KEY_DATDATE, IDC_VER_DATDATE}, {CVX_VERSION_KEY_VIRUSES, IDC_VER_VIRUSES},
    {CVX_VERSION_KEY_DATS, IDC_VER_DATS},       {CVX_VERSION_KEY_EXVIRUSES, IDC_VER_EXVIRUSES},
};

}  // namespace

BEGIN_MESSAGE_MAP(CVersion, CAdminDialog)
    ON_BN_CLICKED(IDC_VER_REFRESH, OnRefresh)
    ON_WM_TIMER()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CVersion::CVersion() : CAdminDialog(IDD_VERSION, IDS_TITLE_VERSION) {}

CVersion::~CVersion() { CloseReplySlot(); }

void CVersion::DoHelp() { SAdminApp()->WinHelp(IDD_VERSION, HELP_CONTEXT); }

BOOL CVersion::OnInitDialog() {
    try {
        CAdminDialog::OnInitDialog();
        if (HICON hIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDI_PRODUCT)))
            SendDlgItemMessage(IDC_OBJECT_ICON, STM_SETICON, reinterpret_cast<WPARAM>(hIcon), 0);
        CSAdminApp* app = SAdminApp();
        app->SetDialogColors();
        CString path, version;
        app->GetModuleVersion(app->m_hInstance, path, version);
        SetDlgItemText(IDC_VER_ADMIN, version);
        MTRACE("CVersion::OnInitDialog - Server Admin <%s>", static_cast<LPCSTR>(version));
        for (int id : {IDC_VER_HIDDEN1, IDC_VER_HIDDEN2})
            if (CWnd* w = GetDlgItem(id)) w->ShowWindow(SW_HIDE);
        Query();
        if (CInitDLL::IsReadOnly()) {
            SetPageReadOnly(m_hWnd);
            if (CWnd* refresh = GetDlgItem(IDC_VER_REFRESH)) refresh->EnableWindow(TRUE);
        }
        return TRUE;
    }
    VERSION_CATCH(return TRUE)
}

void CVersion::CloseReplySlot() {
    if (m_hReply != INVALID_HANDLE_VALUE) ::CloseHandle(m_hReply);
    m_hReply = INVALID_HANDLE_VALUE;
}

void CVersion::EndWait(UINT nStatusId) {
    KillTimer(kTimer);
    CloseReplySlot();
    if (CWnd* refresh = GetDlgItem(IDC_VER_REFRESH)) refresh->EnableWindow(TRUE);
    if (CWnd* status = GetDlgItem(IDC_VER_HIDDEN1)) {
        CString text;
        if (nStatusId) text.LoadString(nStatusId);
        status->SetWindowText(text);
        status->ShowWindow(nStatusId ? SW_SHOW : SW_HIDE);
    }
}

void CVersion::Query() {
    CString unknown;
    unknown.LoadString(IDS_NO_VERSION);
    for (const auto& k : kKeys) SetDlgItemText(k.id, unknown);
    if (CWnd* refresh = GetDlgItem(IDC_VER_REFRESH)) refresh->EnableWindow(FALSE);
    if (CWnd* status = GetDlgItem(IDC_VER_HIDDEN1)) status->ShowWindow(SW_HIDE);
    const CString server = SAdminApp()->GetServerName();
    KillTimer(kTimer);
    m_dwElapsed = 0;
    CloseReplySlot();
    // Read without waiting: each tick looks once, so the page never blocks.
    // Open to administrators only, as the request's mailslot is: a reply
    // from anyone else would be shown as the server's versions.
    m_hReply = CvxCreateAdminOnlyMailslot(CVX_VERSION_MAILSLOT_LOCAL, 0, 0);
    if (m_hReply == INVALID_HANDLE_VALUE) {
        MTRACE("CVersion::Query - reply mailslot not created <%lu>", ::GetLastError());
        EndWait(IDS_VERSION_NOT_ASKED);
        return;
    }
    CString slot;
    slot.Format(CVX_ADMIN_MAILSLOT_FORMAT, static_cast<LPCSTR>(server));
    HANDLE h = ::CreateFileA(slot, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    BOOL written = FALSE;
    if (h != INVALID_HANDLE_VALUE) {
        char computer[256] = "";
        DWORD n = sizeof computer;
        ::GetComputerNameA(computer, &n);
        CString msg;
        msg.Format(CVX_ADMIN_VERSION_FORMAT, static_cast<int>(::GetTickCount()), computer);
        DWORD put = 0;
        written = ::WriteFile(h, static_cast<LPCSTR>(msg), static_cast<DWORD>(msg.GetLength() + 1), &put, nullptr);
        ::CloseHandle(h);
    }
    if (!written) {
        MTRACE("CVersion::Query - %s could not be asked <%lu>", static_cast<LPCSTR>(slot), ::GetLastError());
        EndWait(IDS_VERSION_NOT_ASKED);
        return;
    }
    SetTimer(kTimer, kTickMs, nullptr);
}

void CVersion::OnRefresh() {
    try {
        Query();
    }
    VERSION_CATCH(;)
}

void CVersion::ShowReply(const char* pReply, size_t cb) {
    std::span<const char> reply(pReply, cb);
    for (const auto& k : kKeys)
        if (auto value = zytsadm::VersionReplyValue(reply, k.key)) SetDlgItemText(k.id, value->c_str());
}

void CVersion::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != kTimer) return;
    try {
        m_dwElapsed += kTickMs;
        DWORD next = MAILSLOT_NO_MESSAGE, count = 0;
        if (m_hReply != INVALID_HANDLE_VALUE && ::GetMailslotInfo(m_hReply, nullptr, &next, &count, nullptr) &&
            next != MAILSLOT_NO_MESSAGE) {
            std::vector<char> buf(next ? next : 1);
            DWORD got = 0;
            const BOOL read = next <= kReplyMax &&
                              ::ReadFile(m_hReply, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr);
            EndWait(0);
            if (read) ShowReply(buf.data(), got);
            else MTRACE("CVersion::OnTimer - a reply of %lu bytes was not read", static_cast<unsigned long>(next));
        } else if (m_hReply == INVALID_HANDLE_VALUE || m_dwElapsed > kWaitMs) {
            EndWait(IDS_VERSION_NO_ANSWER);
        }
        SetFocus();
    }
    VERSION_CATCH(;)
}

void CVersion::OnDestroy() {
    KillTimer(kTimer);
    CloseReplySlot();
    CAdminDialog::OnDestroy();
}
