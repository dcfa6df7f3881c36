// Application and thread classes: the InitInstance/Run/ExitInstance order,
// UI threads with a message loop (posted messages, WM_QUIT, suspended
// start), worker threads, profile settings, and the message-box responder.
#include <afxwin.h>
#include <afxmt.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives the framework's life cycle, threads, settings, message boxes and locks through real
// system calls. One global application object serves the whole program: its overrides log their
// calls here, so a test clears the log before it runs AfxWinMain. The thread tests pass results
// back through events, members and exit codes, and read them only after waiting. The settings test
// changes where the application object stores values, so its steps depend on their order.
std::vector<std::string> g_appCalls;

class CTestApp : public CWinApp {
public:
    // The name given here comes back as m_pszAppName, as the last part of the registry path before
    // the section, and as the message box caption.
    CTestApp() : CWinApp("CvxTestApp") {}
    BOOL InitInstance() override {
        g_appCalls.push_back("InitInstance");
        return m_bInitResult;
    }
    int Run() override {
        g_appCalls.push_back("Run");
        return CWinApp::Run();
    }
    int ExitInstance() override {
        g_appCalls.push_back("ExitInstance");
        // The base result is dropped for 42, so the test can tell that AfxWinMain returns what
        // this override returns.
        CWinApp::ExitInstance();
        return 42;
    }
    BOOL m_bInitResult = TRUE;
};

// Its constructor registers it as the application, so it has to exist before AfxWinMain is called.
CTestApp theApp;

const UINT WM_CVX_PING = WM_APP + 7;

} // namespace

// A thread class with a message loop that records the pings it receives.
class CPingThread : public CWinThread {
    // Gives the class the run-time information AfxBeginThread needs to create the object itself.
    DECLARE_DYNCREATE(CPingThread)
public:
    BOOL InitInstance() override {
        m_bInitRan = TRUE;
        return TRUE;
    }
    // Messages posted to a thread have no window, so dispatching would lose them; they must be
    // handled here. TRUE marks the ping as done.
    BOOL PreTranslateMessage(MSG* pMsg) override {
        if (pMsg->message == WM_CVX_PING) {
            // Stored before the event is set, so a waiter that wakes finds the new value.
            m_lastPing = pMsg->lParam;
            if (m_hPinged) SetEvent(m_hPinged);
            return TRUE;
        }
        return CWinThread::PreTranslateMessage(pMsg);
    }
    // The added 1000 shows that the exit code passed through here: a quit code of 3 ends as 1003.
    int ExitInstance() override { return CWinThread::ExitInstance() + 1000; }

    volatile BOOL m_bInitRan = FALSE;
    volatile LPARAM m_lastPing = 0;
    // Borrowed from the test, which keeps the event alive until the thread has ended. Null means
    // that nobody is told.
    HANDLE m_hPinged = nullptr;
};
IMPLEMENT_DYNCREATE(CPingThread, CWinThread)

TEST(CWinApp, LifeIsInitRunExitAndFailedInitSkipsRun) {
    EXPECT_EQ(AfxGetApp(), &theApp);
    EXPECT_EQ(AfxGetThread(), &theApp);
    EXPECT_STREQ(theApp.m_pszAppName, "CvxTestApp");
    // This is the program's file name without its extension, so renaming the test program breaks
    // the check.
    EXPECT_STREQ(theApp.m_pszExeName, "mfc_winapp_test");
    EXPECT_EQ(AfxGetInstanceHandle(), GetModuleHandleA(nullptr));
    EXPECT_EQ(AfxGetResourceHandle(), AfxGetInstanceHandle());

    g_appCalls.clear();
    // Without a main window Run ends at once, through ExitInstance.
    EXPECT_EQ(AfxWinMain(GetModuleHandleA(nullptr), nullptr, const_cast<LPSTR>("-x"), SW_HIDE), 42);
    EXPECT_EQ(g_appCalls, (std::vector<std::string>{"InitInstance", "Run", "ExitInstance"}));
    EXPECT_STREQ(theApp.m_lpCmdLine, "-x");

    g_appCalls.clear();
    theApp.m_bInitResult = FALSE;
    // ExitInstance runs even after a failed start and still supplies the exit code.
    EXPECT_EQ(AfxWinMain(GetModuleHandleA(nullptr), nullptr, const_cast<LPSTR>(""), SW_HIDE), 42);
    EXPECT_EQ(g_appCalls, (std::vector<std::string>{"InitInstance", "ExitInstance"}));
    // Put back because later code shares this one object.
    theApp.m_bInitResult = TRUE;
}

TEST(CWinThread, UiThreadReceivesPostedMessageAndQuitsOnWmQuit) {
    for (DWORD flags : {DWORD(0), DWORD(CREATE_SUSPENDED)}) {
        auto* t = static_cast<CPingThread*>(
            AfxBeginThread(RUNTIME_CLASS(CPingThread), THREAD_PRIORITY_NORMAL, 0, flags));
        ASSERT_NE(t, nullptr);
        t->m_bAutoDelete = FALSE;  // the test reads the object after the end
        CEvent pinged;
        // Set before any ping is posted, so the thread cannot handle a ping without seeing the
        // handle.
        t->m_hPinged = pinged;
        if (flags & CREATE_SUSPENDED) {
            // Its queue exists already; InitInstance waits for the resume.
            EXPECT_TRUE(t->PostThreadMessage(WM_CVX_PING, 0, 5));
            EXPECT_EQ(WaitForSingleObject(pinged, 200), static_cast<DWORD>(WAIT_TIMEOUT));
            EXPECT_FALSE(t->m_bInitRan);
            // ResumeThread returns the previous suspend count; 1 means that the thread now runs.
            EXPECT_EQ(t->ResumeThread(), 1u);
        } else {
            EXPECT_TRUE(t->PostThreadMessage(WM_CVX_PING, 0, 5));
        }
        ASSERT_EQ(WaitForSingleObject(pinged, 10000), WAIT_OBJECT_0);
        EXPECT_TRUE(t->m_bInitRan);
        EXPECT_EQ(t->m_lastPing, 5);
        EXPECT_TRUE(t->PostThreadMessage(WM_QUIT, 3, 0));
        ASSERT_EQ(WaitForSingleObject(t->m_hThread, 10000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeThread(t->m_hThread, &code);
        EXPECT_EQ(code, 1003u);  // WM_QUIT's wParam through ExitInstance
        // With automatic deletion off, the object belongs to the test.
        delete t;
    }
}

namespace {
UINT AFX_CDECL Worker(LPVOID p) {
    auto* ev = static_cast<CEvent*>(p);
    ev->SetEvent();
    // The return value becomes the thread's exit code: 7 shows that the framework knows the
    // current thread, 8 that it does not.
    return AfxGetThread() ? 7 : 8;
}
} // namespace

TEST(CWinThread, WorkerRunsItsProcedureAndDeletesItself) {
    // Starts unset and needs a manual reset, so it is still set when checked after the thread has
    // ended.
    CEvent ran(FALSE, TRUE);
    CWinThread* t = AfxBeginThread(Worker, &ran, THREAD_PRIORITY_BELOW_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(t, nullptr);
    HANDLE h = nullptr;
    // The thread object deletes itself at its end, so the test waits on its own copy of the
    // handle. Starting suspended keeps the object alive until the copy is made; after
    // ResumeThread, t must not be used.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), t->m_hThread, GetCurrentProcess(), &h, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetThreadPriority(h), THREAD_PRIORITY_BELOW_NORMAL);
    t->ResumeThread();
    ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(h, &code);
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(WaitForSingleObject(ran, 0), WAIT_OBJECT_0);
    CloseHandle(h);
}

TEST(CWinApp, ProfileSettingsInTheRegistryAndInAnIniFile) {
    theApp.SetRegistryKey("Torvane Test");
    EXPECT_TRUE(theApp.WriteProfileString("Settings", "Server", "SRV1"));
    EXPECT_TRUE(theApp.WriteProfileInt("Settings", "Count", -3));
    EXPECT_EQ(theApp.GetProfileString("Settings", "Server", "none"), "SRV1");
    // The registry holds an unsigned DWORD, so the cast is needed to get the negative number back.
    EXPECT_EQ(static_cast<int>(theApp.GetProfileInt("Settings", "Count", 9)), -3);
    EXPECT_EQ(theApp.GetProfileString("Settings", "Missing", "none"), "none");
    EXPECT_EQ(theApp.GetProfileInt("Nowhere", "Count", 9), 9u);
    HKEY h;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Torvane Test\\CvxTestApp\\Settings", 0, KEY_READ, &h),
              ERROR_SUCCESS);
    RegCloseKey(h);
    // A null value deletes the entry, so the next read returns its default.
    EXPECT_TRUE(theApp.WriteProfileString("Settings", "Server", nullptr));
    EXPECT_EQ(theApp.GetProfileString("Settings", "Server", "gone"), "gone");

    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    // GetTempPathA ends its result with a backslash. A full path matters, since a bare file name
    // would be looked for in the Windows folder.
    std::string ini = std::string(dir) + "cvx_profile.ini";
    theApp.m_pszRegistryKey = nullptr;
    theApp.m_pszProfileName = ini.c_str();
    // With the registry key name null, the same calls now work on the ini file.
    EXPECT_TRUE(theApp.WriteProfileInt("Update", "Silent", 1));
    EXPECT_TRUE(theApp.WriteProfileString("Update", "Source", "ftp"));
    EXPECT_EQ(theApp.GetProfileInt("Update", "Silent", 0), 1u);
    EXPECT_EQ(theApp.GetProfileString("Update", "Source"), "ftp");
    DeleteFileA(ini.c_str());
}

TEST(MessageBoxes, ResponderAnswersAndRecordsPrompts) {
    CvxScriptedMessageBoxes boxes({IDNO});
    EXPECT_EQ(AfxMessageBox("Remove the old version?", MB_YESNO | MB_ICONQUESTION), IDNO);
    // Past the script: the box's default button.
    EXPECT_EQ(AfxMessageBox("Continue?", MB_YESNOCANCEL | MB_DEFBUTTON3), IDCANCEL);
    auto prompts = boxes.Prompts();
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0].strText, "Remove the old version?");
    EXPECT_EQ(prompts[0].strCaption, "CvxTestApp");
    EXPECT_EQ(prompts[0].nType, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));

    struct Case {
        UINT type;
        int answer;
    };
    // A default button the box does not have falls back to the first: MB_OK with MB_DEFBUTTON3
    // still answers IDOK.
    const Case defaults[] = {
        {MB_OK, IDOK}, {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL}, {MB_YESNO, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO}, {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
        {MB_RETRYCANCEL, IDRETRY}, {MB_OK | MB_DEFBUTTON3, IDOK},
    };
    for (const Case& c : defaults) EXPECT_EQ(CvxDefaultMessageBoxAnswer(c.type), c.answer) << c.type;

    // An exception's report goes through the same path.
    CFileException e(CFileException::accessDenied, 5, "C:\\q.dat");
    e.ReportError(MB_OK | MB_ICONEXCLAMATION);
    // The list taken earlier is a copy with two entries, so it is fetched again to see the third.
    prompts = boxes.Prompts();
    ASSERT_EQ(prompts.size(), 3u);
    EXPECT_NE(prompts[2].strText.Find("C:\\q.dat"), -1);
}

TEST(SyncObjects, LocksAndWaits) {
    CMutex mutex(FALSE, nullptr);
    CEvent manual(FALSE, TRUE);
    CCriticalSection cs;
    {
        // Both locks are released at the end of this block, which leaves the mutex free for the
        // multiple wait below.
        CSingleLock lock(&mutex, TRUE);
        EXPECT_TRUE(lock.IsLocked());
        CSingleLock csLock(&cs, TRUE);
        EXPECT_TRUE(csLock.IsLocked());
    }
    CSyncObject* objects[] = {&mutex, &manual};
    CMultiLock multi(objects, 2);
    EXPECT_EQ(multi.Lock(0, FALSE), WAIT_OBJECT_0);  // the free mutex
    EXPECT_TRUE(multi.IsLocked(0));
    EXPECT_FALSE(multi.IsLocked(1));
    // The mutex does not hold this up, because its owner may take it again; only the unset event
    // makes the wait for all time out.
    EXPECT_EQ(multi.Lock(0, TRUE), static_cast<DWORD>(WAIT_TIMEOUT));  // the event is not set
    manual.SetEvent();
    EXPECT_EQ(multi.Lock(0, TRUE), WAIT_OBJECT_0);
    multi.Unlock();
}
