// GUI test kit (see GuiTestKit.h). The GUI thread gets a hidden helper
// window (for Invoke) and a WH_CALLWNDPROCRET hook that records each
// top-level dialog once its WM_INITDIALOG has returned.
#include "GuiTestKit.h"

#include <prsht.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// Runs a GUI function on a thread of its own so that a test on another thread can wait for its
// dialogs, work their controls and save pictures of them. The hook on the GUI thread keeps a list
// of open dialogs under m_lock, raises m_generation and signals m_changed; the waiting methods
// sleep on that signal. Invoke runs code on the GUI thread through the helper window. The free
// functions act by sending messages to controls, and the PNG writer at the end builds its file in
// memory before writing it.
const char kHelperClass[] = "CvxGuiTestHelper";
// Messages from WM_APP upwards are left to applications, so this number cannot clash with a system
// message.
const UINT kInvokeMsg = WM_APP + 0x321;

// The kit object of each GUI thread, for its hook.
thread_local CvxGuiThread* t_pThread = nullptr;

} // namespace

// ---------------------------------------------------------------------------
// CvxGuiThread

CvxGuiThread::CvxGuiThread(std::function<INT_PTR()> fn) : m_fn(std::move(fn))
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = &HelperProc;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.lpszClassName = kHelperClass;
    ::RegisterClassA(&wc);  // fails harmlessly when already registered
    // The thread works on this object through the pointer, so the object must outlive it. If
    // creation fails, m_bReady stays false and the wait below runs its full 15 seconds.
    m_hThread = ::CreateThread(nullptr, 0, &ThreadMain, this, 0, &m_dwThreadId);
    std::unique_lock<std::mutex> lock(m_lock);
    // The condition also covers a thread that was ready before the wait began. Hook and helper
    // window are set up before m_bReady, so Invoke works once this succeeds.
    m_changed.wait_for(lock, std::chrono::seconds(15), [this] { return m_bReady; });
}

CvxGuiThread::~CvxGuiThread()
{
    if (m_hThread == nullptr) return;
    // A timeout of 0 merely asks whether the thread is still running; after a normal end there is
    // nothing to stop.
    if (::WaitForSingleObject(m_hThread, 0) == WAIT_TIMEOUT) {
        // A test that failed half-way leaves its dialog open: end the loops.
        ::PostThreadMessageA(m_dwThreadId, WM_QUIT, 0, 0);
        // Last resort for a thread that ignores WM_QUIT: it must not run on while the object it
        // uses goes away.
        if (::WaitForSingleObject(m_hThread, 15000) == WAIT_TIMEOUT) ::TerminateThread(m_hThread, 1);
    }
    ::CloseHandle(m_hThread);
}

DWORD WINAPI CvxGuiThread::ThreadMain(LPVOID p)
{
    auto* self = static_cast<CvxGuiThread*>(p);
    // Must come before the hook is installed, since the hook finds its object through this
    // variable.
    t_pThread = self;
    // HWND_MESSAGE makes a message-only window: it is never shown, and searches and broadcasts
    // pass it by.
    self->m_hHelper = ::CreateWindowExA(0, kHelperClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        ::GetModuleHandleA(nullptr), nullptr);
    // Limited to this thread's id, so windows of other threads do not show up. The module handle
    // is null because the hook procedure is in this process.
    self->m_hHook = ::SetWindowsHookExA(WH_CALLWNDPROCRET, &CallWndRetHook, nullptr, ::GetCurrentThreadId());
    {
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_bReady = true;
    }
    self->m_changed.notify_all();
    // Typically sits in a modal loop for most of its time. Such a loop also dispatches the helper
    // window's messages, which lets Invoke work while a dialog is open.
    INT_PTR r = self->m_fn();
    ::UnhookWindowsHookEx(self->m_hHook);
    ::DestroyWindow(self->m_hHelper);
    {
        // Clearing the handle under the lock makes later Invoke calls return false.
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_result = r;
        self->m_hHelper = nullptr;
    }
    self->m_changed.notify_all();
    t_pThread = nullptr;
    return 0;
}

LRESULT CALLBACK CvxGuiThread::CallWndRetHook(int code, WPARAM wParam, LPARAM lParam)
{
    auto* p = reinterpret_cast<CWPRETSTRUCT*>(lParam);
    CvxGuiThread* self = t_pThread;
    const UINT msg = p->message;
    // The WS_CHILD test leaves out the pages of a property sheet, which are dialogs too and get
    // their own WM_INITDIALOG.
    if (code == HC_ACTION && self != nullptr &&
        (msg == WM_INITDIALOG || msg == WM_SETTEXT || msg == WM_WINDOWPOSCHANGED || msg == WM_NCDESTROY) &&
        !(::GetWindowLongA(p->hwnd, GWL_STYLE) & WS_CHILD)) {
        {
            std::lock_guard<std::mutex> lock(self->m_lock);
            auto& d = self->m_dialogs;
            // Worked out before the list changes, so that showing counts just for dialogs already
            // recorded.
            const bool known = std::find(d.begin(), d.end(), p->hwnd) != d.end();
            auto& shown = self->m_shown;
            if (msg == WM_INITDIALOG) d.push_back(p->hwnd);
            if (msg == WM_WINDOWPOSCHANGED && known &&
                (reinterpret_cast<const WINDOWPOS*>(p->lParam)->flags & SWP_SHOWWINDOW))
                shown.push_back(p->hwnd);
            if (msg == WM_NCDESTROY) {
                // The handle is still valid here; it is freed after this returns.
                d.erase(std::remove(d.begin(), d.end(), p->hwnd), d.end());
                shown.erase(std::remove(shown.begin(), shown.end(), p->hwnd), shown.end());
            }
            // Counts events, not dialogs: a new caption raises it as well, which makes a waiting
            // WaitForDialog compare the captions again.
            ++self->m_generation;
        }
        self->m_changed.notify_all();
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK CvxGuiThread::HelperProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam)
{
    if (nMsg == kInvokeMsg) {
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        // Tells Invoke that the function ran, as the 0 left by a failed send would not.
        return 1;
    }
    return ::DefWindowProcA(hWnd, nMsg, wParam, lParam);
}

HWND CvxGuiThread::WaitForDialog(LPCSTR lpszCaption, DWORD dwTimeout)
{
    // One fixed deadline for all rounds, so frequent wake-ups cannot stretch the timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwTimeout);
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        // Captions are read without messages (the GUI thread may be waiting
        // for this lock in its hook).
        for (HWND h : m_dialogs) {
            if (!::IsWindow(h)) continue;
            // Skips a dialog that was shown and is now hidden, as happens while it closes. One
            // that has never been shown still counts.
            if (!::IsWindowVisible(h) && std::find(m_shown.begin(), m_shown.end(), h) != m_shown.end()) continue;
            // Holds 255 characters and a null, and a longer caption is cut. At two bytes per
            // character the converted text needs 511 bytes and fits into sz.
            WCHAR wsz[256] = L"";
            ::InternalGetWindowText(h, wsz, 256);
            char sz[512] = "";
            ::WideCharToMultiByte(CP_ACP, 0, wsz, -1, sz, sizeof(sz), nullptr, nullptr);
            // A null caption takes the first dialog in the list, which is the one opened earliest.
            if (lpszCaption == nullptr || std::strcmp(sz, lpszCaption) == 0) return h;
        }
        // The hook wakes us on every new dialog and every caption change.
        unsigned long seen = m_generation;
        // The lock is held from the scan to the start of the wait, so no event slips between them.
        // If seen is 7, the wait ends when the hook has made it 8.
        if (!m_changed.wait_until(lock, deadline, [&] { return m_generation != seen; })) return nullptr;
    }
}

bool CvxGuiThread::WaitForClose(HWND hDlg, DWORD dwTimeout)
{
    const auto start = std::chrono::steady_clock::now();
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // The hook wakes us when a dialog is destroyed (and forgets it).
        auto gone = [&] { return std::find(m_dialogs.begin(), m_dialogs.end(), hDlg) == m_dialogs.end(); };
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(dwTimeout), gone)) return false;
    }
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The dialog leaves the list while it is still being destroyed. An empty Invoke then waits
    // until the GUI thread handles messages again. It gets the time left: 5000 with 1200 spent
    // gives 3800, and 5003 spent gives 0, as the min keeps the unsigned subtraction from wrapping.
    return Invoke([] {}, dwTimeout - std::min<DWORD>(dwTimeout, static_cast<DWORD>(spent.count())));
}

bool CvxGuiThread::Join(DWORD dwTimeout)
{
    // Does not ask the thread to end; a timeout of 0 just polls.
    return m_hThread != nullptr && ::WaitForSingleObject(m_hThread, dwTimeout) == WAIT_OBJECT_0;
}

bool CvxGuiThread::Invoke(const std::function<void()>& fn, DWORD dwTimeout)
{
    HWND hHelper;
    {
        // The lock is released before sending. The function may change a dialog, whose hook needs
        // the same lock, and the two threads would block each other until the timeout.
        std::lock_guard<std::mutex> lock(m_lock);
        hHelper = m_hHelper;
    }
    if (hHelper == nullptr) return false;
    DWORD_PTR r = 0;
    return ::SendMessageTimeoutA(hHelper, kInvokeMsg, 0, reinterpret_cast<LPARAM>(&fn), SMTO_NORMAL, dwTimeout, &r) && r == 1;
}

// ---------------------------------------------------------------------------
// Controls

HWND CvxCurrentPage(HWND hSheet) { return reinterpret_cast<HWND>(::SendMessageA(hSheet, PSM_GETCURRENTPAGEHWND, 0, 0)); }

HWND CvxFindControl(HWND hDlg, int nID)
{
    HWND hPage = CvxCurrentPage(hDlg);
    // A plain dialog does not know the page message, so its answer is used only if it is a child
    // of hDlg.
    if (hPage != nullptr && ::IsChild(hDlg, hPage)) {
        // The current page comes first; the sheet's own buttons are found by the lookup below.
        if (HWND h = ::GetDlgItem(hPage, nID)) return h;
    }
    return ::GetDlgItem(hDlg, nID);
}

std::string CvxGetText(HWND hWnd)
{
    int n = static_cast<int>(::SendMessageA(hWnd, WM_GETTEXTLENGTH, 0, 0));
    std::string s(static_cast<size_t>(n) + 1, '\0');
    ::SendMessageA(hWnd, WM_GETTEXT, static_cast<WPARAM>(n + 1), reinterpret_cast<LPARAM>(s.data()));
    // The reported length may exceed the real one, so the string is cut at the first null.
    s.resize(std::strlen(s.c_str()));
    return s;
}

void CvxSetText(HWND hWnd, const char* psz) { ::SendMessageA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(psz)); }

// Returns when the button's handler has finished. If the handler opens a modal dialog, that is
// after the dialog closes; use CvxClickAsync there.
void CvxClick(HWND hButton) { ::SendMessageA(hButton, BM_CLICK, 0, 0); }

void CvxClickAsync(HWND hButton) { ::PostMessageA(hButton, BM_CLICK, 0, 0); }

// The third state of a three-state box counts as not checked.
bool CvxIsChecked(HWND hButton) { return ::SendMessageA(hButton, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void CvxSelectListItem(HWND hList, int nItem, bool bOnly)
{
    LVITEMA item{};
    if (bOnly) {
        // stateMask names the bits to change, and index -1 addresses all items, so this clears
        // each selection and leaves the focus alone.
        item.stateMask = LVIS_SELECTED;
        item.state = 0;
        ::SendMessageA(hList, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
    }
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageA(hList, LVM_SETITEMSTATE, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item));
}

void CvxSelectTreeItem(HWND hTree, HTREEITEM hItem)
{
    ::SendMessageA(hTree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(hItem));
}

LRESULT CvxSendCommand(HWND hCtl, UINT nCode)
{
    // Builds what the control itself would send: id in the low word, code in the high word. Id
    // 1001 with code 1 gives 0x000103E9.
    return ::SendMessageA(::GetParent(hCtl), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(hCtl), nCode),
                          reinterpret_cast<LPARAM>(hCtl));
}

void CvxSelectComboItem(HWND hCombo, int nIndex)
{
    ::SendMessageA(hCombo, CB_SETCURSEL, static_cast<WPARAM>(nIndex), 0);
    // CB_SETCURSEL does not notify the parent, so the message a user's choice would cause is sent
    // by hand.
    CvxSendCommand(hCombo, CBN_SELCHANGE);
}

void CvxSelectListBoxItem(HWND hList, int nIndex)
{
    ::SendMessageA(hList, LB_SETCURSEL, static_cast<WPARAM>(nIndex), 0);
    CvxSendCommand(hList, LBN_SELCHANGE);
}

LRESULT CvxSendNotify(HWND hCtl, UINT nCode)
{
    NMHDR hdr{};
    hdr.hwndFrom = hCtl;
    hdr.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(hCtl));
    hdr.code = nCode;
    // Sends the bare header, which suits codes whose handlers expect no larger structure.
    return ::SendMessageA(::GetParent(hCtl), WM_NOTIFY, hdr.idFrom, reinterpret_cast<LPARAM>(&hdr));
}

// nButton is a PSBTN_ value, not the control id of the button.
void CvxPressSheetButton(HWND hSheet, int nButton) { ::SendMessageA(hSheet, PSM_PRESSBUTTON, static_cast<WPARAM>(nButton), 0); }

// ---------------------------------------------------------------------------
// Screenshot as PNG: stored (uncompressed) deflate blocks keep it small to write.

namespace {

// Passing an earlier result as crc continues it over more data, because the first XOR undoes the
// last one. With n equal to 0 crc comes back unchanged.
unsigned long Crc32(const unsigned char* p, size_t n, unsigned long crc = 0)
{
    static unsigned long table[256];
    static bool init = false;
    if (!init) {
        for (unsigned long i = 0; i < 256; ++i) {
            unsigned long c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320UL ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        init = true;
    }
    crc ^= 0xFFFFFFFFUL;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFUL;
}

void Put32(std::vector<unsigned char>& v, unsigned long x)
{
    // High byte first, as PNG wants: 258 becomes 0, 0, 1, 2.
    v.push_back(static_cast<unsigned char>(x >> 24));
    v.push_back(static_cast<unsigned char>(x >> 16));
    v.push_back(static_cast<unsigned char>(x >> 8));
    v.push_back(static_cast<unsigned char>(x));
}

void Chunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data)
{
    // The length counts the data alone, while the checksum below covers the type and the data. An
    // empty chunk therefore takes 12 bytes: length, type and checksum.
    Put32(out, static_cast<unsigned long>(data.size()));
    std::vector<unsigned char> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    Put32(out, Crc32(body.data(), body.size()));
}

} // namespace

bool CvxSaveWindowPng(HWND hWnd, const char* pszPath)
{
    RECT r;
    if (!::GetWindowRect(hWnd, &r)) return false;
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return false;
    HDC hScreen = ::GetDC(nullptr);
    HDC hMem = ::CreateCompatibleDC(hScreen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;  // top-down rows
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* pBits = nullptr;
    HBITMAP hbm = ::CreateDIBSection(hScreen, &bi, DIB_RGB_COLORS, &pBits, nullptr, 0);
    bool ok = false;
    if (hbm != nullptr) {
        HGDIOBJ old = ::SelectObject(hMem, hbm);
        // Copies from the screen, so whatever covers the window ends up in the picture.
        ok = ::BitBlt(hMem, 0, 0, w, h, hScreen, r.left, r.top, SRCCOPY) != FALSE;
        ::GdiFlush();
        ::SelectObject(hMem, old);
    }
    std::vector<unsigned char> raw;
    if (ok) {
        // Three bytes per pixel and one filter byte per row: 100 by 50 pixels need 50 * 301 =
        // 15050 bytes.
        raw.reserve(static_cast<size_t>(h) * (static_cast<size_t>(w) * 3 + 1));
        auto* px = static_cast<const unsigned char*>(pBits);
        for (int y = 0; y < h; ++y) {
            raw.push_back(0);  // no filter
            for (int x = 0; x < w; ++x) {
                // Rows of 32-bit pixels have no padding. The bytes lie as blue, green, red, so
                // they are pushed in reverse.
                const unsigned char* q = px + (static_cast<size_t>(y) * w + x) * 4;
                raw.push_back(q[2]);
                raw.push_back(q[1]);
                raw.push_back(q[0]);
            }
        }
    }
    if (hbm) ::DeleteObject(hbm);
    ::DeleteDC(hMem);
    ::ReleaseDC(nullptr, hScreen);
    if (!ok) return false;

    std::vector<unsigned char> z{0x78, 0x01};
    // The Adler-32 checksum that ends a zlib stream; it covers the raw bytes, not the block
    // headers.
    unsigned long a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    // A stored block has a 16-bit length, hence the step of 65535: 150000 bytes become blocks of
    // 65535, 65535 and 18930.
    for (size_t off = 0; off < raw.size() || off == 0; off += 65535) {
        size_t n = std::min<size_t>(65535, raw.size() - off);
        // 1 marks the last block. The length follows low byte first, then its complement.
        z.push_back(off + n >= raw.size() ? 1 : 0);
        z.push_back(static_cast<unsigned char>(n));
        z.push_back(static_cast<unsigned char>(n >> 8));
        z.push_back(static_cast<unsigned char>(~n));
        z.push_back(static_cast<unsigned char>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<long>(off), raw.begin() + static_cast<long>(off + n));
        if (raw.empty()) break;
    }
    Put32(z, (b << 16) | a);

    std::vector<unsigned char> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> ihdr;
    Put32(ihdr, static_cast<unsigned long>(w));
    Put32(ihdr, static_cast<unsigned long>(h));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    Chunk(png, "IHDR", ihdr);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", {});
    FILE* f = std::fopen(pszPath, "wb");
    if (f == nullptr) return false;
    bool written = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose stands first so that the file is closed even after a short write; its result also
    // catches a failed final flush.
    return (std::fclose(f) == 0) && written;
}
