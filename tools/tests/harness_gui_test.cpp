// A real dialog from a resource template opens under the test display and
// closes through a window message sent from another thread.
#include <windows.h>
#include <gtest/gtest.h>
#include <thread>

namespace {
INT_PTR CALLBACK SmokeProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM)
{
    if (msg == WM_INITDIALOG) return TRUE;
    if (msg == WM_COMMAND && LOWORD(wParam) == IDOK) { EndDialog(hDlg, IDOK); return TRUE; }
    return FALSE;
}
}

TEST(HarnessGui, DialogOpensAndClosesOnButtonClick)
{
    std::thread clicker([] {
        HWND hDlg = nullptr;
        for (int i = 0; i < 300 && !(hDlg = FindWindowA(nullptr, "Harness Smoke")); ++i) Sleep(50);
        // A click that races the window's first activation is lost (the
        // activation cancels the button's press): wait until it is active.
        for (int i = 0; i < 300 && hDlg && GetForegroundWindow() != hDlg; ++i) Sleep(20);
        if (hDlg) SendMessageA(GetDlgItem(hDlg, IDOK), BM_CLICK, 0, 0);
    });
    INT_PTR r = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100), nullptr, SmokeProc, 0);
    clicker.join();
    EXPECT_EQ(IDOK, r);
}
