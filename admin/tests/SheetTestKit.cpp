// Helpers of the sheet tests (see SheetTestKit.h).
#include "SheetTestKit.h"

#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "DirectoryTestUtil.h"
#include "GuiTestKit.h"
#include "OutsideTestKit.h"
#include "ProductKey.h"
#include "PropTags.h"
#include "resource.h"

#include <commctrl.h>
#include <prsht.h>

#include <gtest/gtest.h>

// Drives a property sheet that lives in another process. Settings go into the registry and the
// directory first, because Administrator starts admin.exe in its constructor and waits there for a
// named event or for the process to end. The sheet window found then is what paging, screenshots
// and the OK button work on; it stays null when the start fails. Message boxes are found
// separately, by process id and caption. List view texts and selections pass through memory
// allocated in the receiving process, since the list cannot follow this process's pointers.
std::string ScreenshotPath(const char* name) {
    std::string dir = outsidetest::BinDir() + "screenshots";
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir + "\\" + name;
}

bool WaitFor(const std::function<bool()>& done, DWORD ms) { return testkit::WaitUntil(done, ms, 50); }

HWND FindDialog(DWORD pid, const std::string& caption) {
    struct Find {
        DWORD pid;
        const std::string* caption;
        HWND found;
    } f{pid, &caption, nullptr};
    // EnumWindows hands its callback a single LPARAM, so the search terms and the result travel
    // together in f. Returning FALSE ends the enumeration at the first match.
    EnumWindows(
        [](HWND h, LPARAM p) CALLBACK -> BOOL {
            auto* f = reinterpret_cast<Find*>(p);
            DWORD owner = 0;
            GetWindowThreadProcessId(h, &owner);
            char cls[32] = "";
            GetClassNameA(h, cls, sizeof cls);
            // "#32770" is the window class of standard dialogs, message boxes included. The owner
            // is compared first, so text is read only from windows of the wanted process; hidden
            // ones are passed over.
            if (owner == f->pid && std::string(cls) == "#32770" && IsWindowVisible(h) && CvxGetText(h) == *f->caption) {
                f->found = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&f));
    return f.found;
}

namespace {

// A block of memory in the process of a window, for the list messages
// whose arguments point into the receiver's memory.
class RemoteBlock {
public:
    // Either step may fail and leave m_p null. At() then gives null and Put() and Get() give
    // false, so callers need only test those results.
    RemoteBlock(HWND hWnd, SIZE_T cb) {
        DWORD pid = 0;
        GetWindowThreadProcessId(hWnd, &pid);
        m_process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (m_process) m_p = static_cast<BYTE*>(VirtualAllocEx(m_process, nullptr, cb, MEM_COMMIT, PAGE_READWRITE));
    }
    ~RemoteBlock() {
        // Freed before the handle closes, because freeing needs that handle. MEM_RELEASE requires
        // a size of 0 and gives back the whole allocation.
        if (m_p) VirtualFreeEx(m_process, m_p, 0, MEM_RELEASE);
        if (m_process) CloseHandle(m_process);
    }
    BYTE* At(SIZE_T off = 0) const { return m_p ? m_p + off : nullptr; }
    bool Put(SIZE_T off, const void* p, SIZE_T cb) { return m_p && WriteProcessMemory(m_process, m_p + off, p, cb, nullptr); }
    bool Get(SIZE_T off, void* p, SIZE_T cb) { return m_p && ReadProcessMemory(m_process, m_p + off, p, cb, nullptr); }

private:
    HANDLE m_process = nullptr;
    BYTE* m_p = nullptr;
};

}  // namespace

std::string ListItemText(HWND hList, int nItem, int nSub) {
    constexpr SIZE_T kText = 512;
    // The block holds the item record at offset 0 and the text buffer right behind it. The record
    // is laid out as in this process, so both processes must have the same bitness.
    RemoteBlock block(hList, sizeof(LVITEMA) + kText);
    LVITEMA item{};
    item.iSubItem = nSub;
    // An address in the list's process: the control writes the text there, and Get() fetches it
    // from the same offset.
    item.pszText = reinterpret_cast<LPSTR>(block.At(sizeof item));
    item.cchTextMax = kText;
    char text[kText] = "";
    if (!block.Put(0, &item, sizeof item)) return {};
    SendMessageA(hList, LVM_GETITEMTEXTA, nItem, reinterpret_cast<LPARAM>(block.At()));
    if (!block.Get(sizeof item, text, kText)) return {};
    text[kText - 1] = 0;
    return text;
}

void SelectListItem(HWND hList, int nItem) {
    RemoteBlock block(hList, sizeof(LVITEMA));
    LVITEMA item{};
    item.stateMask = LVIS_SELECTED;
    if (!block.Put(0, &item, sizeof item)) return;
    // Item -1 means every item. With LVIS_SELECTED in the mask and a state of 0, this clears the
    // old selection, so that just one item is selected afterwards.
    SendMessageA(hList, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(block.At()));
    item.stateMask = item.state = LVIS_SELECTED | LVIS_FOCUSED;
    // The block can be reused because SendMessage returns only after the list has handled the
    // first record.
    if (block.Put(0, &item, sizeof item))
        SendMessageA(hList, LVM_SETITEMSTATE, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(block.At()));
}

std::string LanguageText(UINT id) {
    // Loaded at the first call and kept until the process ends. As a data file it gives its
    // resources without running any of its code.
    static HMODULE h = LoadLibraryExA((outsidetest::BinDir() + "SAD50409.DLL").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    char sz[512] = "";
    LoadStringA(h, id, sz, sizeof sz);
    return sz;
}

std::string ListCellText(HWND hList, int nRow, int nColumn) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hList, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!process) return "";
    constexpr SIZE_T kText = 512;
    auto* remote = static_cast<BYTE*>(VirtualAllocEx(process, nullptr, sizeof(LVITEMA) + kText, MEM_COMMIT, PAGE_READWRITE));
    std::string text;
    if (remote) {
        LVITEMA item{};
        item.iSubItem = nColumn;
        item.pszText = reinterpret_cast<LPSTR>(remote + sizeof item);
        item.cchTextMax = kText;
        char buffer[kText] = "";
        // The order matters: place the record, let the list fill the buffer, then copy the buffer
        // back. A failed step skips the rest and leaves the text empty, so "" means an empty cell
        // or a failure.
        if (WriteProcessMemory(process, remote, &item, sizeof item, nullptr) &&
            SendMessageA(hList, LVM_GETITEMTEXTA, nRow, reinterpret_cast<LPARAM>(remote)) >= 0 &&
            ReadProcessMemory(process, remote + sizeof item, buffer, kText, nullptr)) {
            buffer[kText - 1] = '\0';
            text = buffer;
        }
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    CloseHandle(process);
    return text;
}

bool HasDword(const char* key, const char* value, DWORD* v) {
    HKEY h = nullptr;
    DWORD d = 0, cb = sizeof d, type = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    // A value of another type or longer than four bytes counts as absent, and *v is then left as
    // it was.
    bool ok = RegQueryValueExA(h, value, nullptr, &type, reinterpret_cast<BYTE*>(&d), &cb) == ERROR_SUCCESS &&
              type == REG_DWORD;
    RegCloseKey(h);
    if (ok && v) *v = d;
    return ok;
}

DWORD RegDword(const char* value) {
    DWORD v = 0;
    // A missing value reads as 0, just like a stored 0; HasDword tells the two apart.
    HasDword(CVX_PRODUCT_KEY, value, &v);
    return v;
}

void SetDword(const char* key, const char* value, DWORD v) {
    HKEY h = nullptr;
    // A failed ASSERT leaves only this function; the calling test records the failure and runs on.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr), 0);
    RegSetValueExA(h, value, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v);
    RegCloseKey(h);
}

void SetDword(const char* value, DWORD v) { SetDword(CVX_PRODUCT_KEY, value, v); }

void SetText(const char* key, const char* value, const char* text) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr), 0);
    // The size of a REG_SZ value includes the terminating null: "abc" is stored with 4 bytes.
    RegSetValueExA(h, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(strlen(text) + 1));
    RegCloseKey(h);
}

void StoreSheetBase(CConfigObject& cfg) {
    BYTE eid[4] = {1, 2, 3, 4};
    cfg.m_NotifyList.AddTail(
        new CNotifyObject("Corvane\\Lab", "alice", "EX", eid, sizeof eid, "/o=Corvane/ou=Lab/cn=Recipients/cn=alice"));
    cfg.SetProperty(PR_QTINE_TYPE, 1ul);
    cfg.SetProperty(PR_QTINE_DIRNAME, CString("C:\\qtine"));
}

HRESULT SaveSheetConfig(const std::function<void(CConfigObject&)>& settings) {
    if (!Directory(true)) return E_FAIL;
    CConfigObject cfg;
    cfg.m_strServerName = ComputerName().c_str();
    StoreSheetBase(cfg);
    // Runs after the base settings, so a test can replace them as well as add its own.
    settings(cfg);
    return cfg.SaveConfig();
}

bool StartScanningService(DWORD dwMode) {
    // Both values are written before the service is installed and started, so that they are in
    // place when it first runs.
    SetDword("TestWaitDivisor", 1000);
    SetDword("Mode", dwMode);
    // From a program folder of this prefix: the service keeps its work folder there.
    const std::string folder = testkit::ProgramFolder("mirlo", testkit::kScanningServiceFiles);
    if (folder.empty() || outsidetest::RunCaptured("\"" + folder + "Mirlo32.exe\" install").exitCode != 0) return false;
    if (!TestService("Mirlo32Service", true)) return false;
    // "Enabled" is the last step of the service's start.
    return WaitFor(
        [] {
            HKEY h = nullptr;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\MSExchangeIS\\Pestscan", 0,
                              KEY_READ, &h) != ERROR_SUCCESS)
                return false;
            DWORD v = 0, cb = sizeof v;
            // Only the presence of the value counts here, not what it holds.
            bool ok = RegQueryValueExA(h, "Enabled", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb) == 0;
            RegCloseKey(h);
            return ok;
        },
        120000);
}

Administrator::Administrator(const std::string& options) {
    // A name of its own: an event left signalled by the sheet before must not
    // answer for this one.
    static LONG s_sheets = 0;
    const std::string event = "Local\\ZytSAdmSheetUp" + std::to_string(GetCurrentProcessId()) + "_" +
                              std::to_string(InterlockedIncrement(&s_sheets));
    // Made before the process starts, so that the name passed on the command line already exists.
    // Manual reset keeps it signalled once set.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, event.c_str());
    std::string cmd = "\"" + outsidetest::BinDir() + "admin.exe\" /addin \"" + outsidetest::BinDir() +
                      "ZytSAdm.dll\" /ready " + event + " " + options;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    if (CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &m_pi)) {
        // Waiting on the process too ends the wait at once when admin.exe exits early, instead of
        // after two minutes. Index 0 is the event, so only WAIT_OBJECT_0 means that the sheet is
        // up.
        HANDLE both[2] = {ready, m_pi.hProcess};
        if (WaitForMultipleObjects(2, both, FALSE, 120000) == WAIT_OBJECT_0)
            m_sheet = FindWindowA(nullptr, (ComputerName() + " Properties").c_str());
    }
    CloseHandle(ready);
}

Administrator::~Administrator() {
    if (!m_pi.hProcess) return;
    // A timeout of 0 only asks whether the process still runs; after PressOkAndWait it has
    // normally ended and just the handles are left to close.
    if (WaitForSingleObject(m_pi.hProcess, 0) == WAIT_TIMEOUT) {
        if (m_sheet) PostMessageA(m_sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
        // Without a sheet to cancel, or with one that does not close, the process is ended after
        // 30 seconds so that it does not outlive the test.
        if (WaitForSingleObject(m_pi.hProcess, 30000) != WAIT_OBJECT_0) TerminateProcess(m_pi.hProcess, 1);
    }
    CloseHandle(m_pi.hThread);
    CloseHandle(m_pi.hProcess);
}

// Asked anew at each call, so Control() searches the page now in front. That matters because pages
// share ids: 1030 is a control of the notification, logging and alerting pages.
HWND Administrator::Page() const { return CvxCurrentPage(m_sheet); }

bool Administrator::ShowPage(int index) {
    if (!SendMessageA(m_sheet, PSM_SETCURSEL, static_cast<WPARAM>(index), 0)) return false;
    // The window in front is mapped back to its index, so true means that the wanted page is
    // really shown.
    return SendMessageA(m_sheet, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(Page()), 0) == index;
}

bool Administrator::Screenshot(const char* name) {
    RedrawWindow(m_sheet, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    SendMessageA(m_sheet, WM_NULL, 0, 0);  // the sheet's thread has painted
    return CvxSaveWindowPng(m_sheet, ScreenshotPath(name).c_str());
}

int Administrator::PressOkAndWait() {
    // Posted, not sent: a message box raised by OK would hold a sent message until it was
    // answered, and the limit of one minute below would not apply.
    PostMessageA(m_sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
    if (WaitForSingleObject(m_pi.hProcess, 60000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(m_pi.hProcess, &code);
    return static_cast<int>(code);
}

std::string Administrator::AnswerAnyMessageBox(int button) {
    HWND box = nullptr;
    if (!WaitFor([&] { return (box = FindDialog(Pid(), LanguageText(IDS_APP_NAME))) != nullptr; })) return "";
    // 0xFFFF is the id of a message box's text control. The text is read before the answer, since
    // the box is gone afterwards.
    std::string shown = CvxGetText(GetDlgItem(box, 0xFFFF));
    PostMessageA(box, WM_COMMAND, button, 0);
    // Waits until the box has gone, or a following call could find the same box again.
    WaitFor([&] { return !IsWindow(box) || !IsWindowVisible(box); });
    return shown;
}

bool Administrator::AnswerMessageBox(const std::string& text, int button) {
    std::string shown = AnswerAnyMessageBox(button);
    // Records both texts on a mismatch and goes on; the returned value lets the test decide
    // whether to stop.
    EXPECT_EQ(shown, text);
    return shown == text;
}
