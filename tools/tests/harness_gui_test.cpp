// A real dialog from a resource template opens under the test display and
// closes through a window message sent from another thread.
#include <windows.h>
#include <gtest/gtest.h>
#include <thread>

namespace {
HANDLE g_shown = nullptr;   // set by the dialog once it is initialised

INT_PTR CALLBACK SmokeProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM)
{
    if (msg == WM_INITDIALOG) { SetEvent(g_shown); return TRUE; }
    if (msg == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(hDlg, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}
}

TEST(HarnessGui, DialogOpensAndClosesOnButtonClick)
{
    g_shown = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread clicker([] {
        // Generous bound: a loaded machine can take long to show a window.
        if (WaitForSingleObject(g_shown, 240000) != WAIT_OBJECT_0) return;
        HWND hDlg = FindWindowA(nullptr, "Harness Smoke");
        // A click that races the window's first activation is lost (the
        // activation cancels the button's press): wait until it is active.
        for (int i = 0; i < 3000 && hDlg && GetForegroundWindow() != hDlg; ++i) Sleep(20);
        if (!hDlg) return;
        SendMessageA(GetDlgItem(hDlg, IDOK), BM_CLICK, 0, 0);
        // A lost click fails the test instead of leaving the dialog open.
        for (int i = 0; i < 1500 && IsWindow(hDlg); ++i) Sleep(20);
        if (IsWindow(hDlg)) PostMessageA(hDlg, WM_COMMAND, IDCANCEL, 0);
    });
    INT_PTR r = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100), nullptr, SmokeProc, 0);
    clicker.join();
    EXPECT_EQ(IDOK, r);
    CloseHandle(g_shown);
}
