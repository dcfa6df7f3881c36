// A small kit for GUI tests: run a dialog or sheet on a thread of its own,
// wait until its window is up, drive its controls with window messages from
// the test's thread (text, clicks, selections, notifications), read them
// back, and save a screenshot of a window as a PNG for a person to look at.
// Message boxes are answered with CvxScriptedMessageBoxes (MessageBox.h).
// Every wait is bounded; nothing here sleeps for a fixed time.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <commctrl.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Runs a function (one that opens a dialog or sheet and returns its result)
// on a new thread, and watches the dialogs that thread opens.
class CvxGuiThread {
public:
    explicit CvxGuiThread(std::function<INT_PTR()> fn);
    // Ends a thread that is still running (its loops get WM_QUIT) and waits for it.
    ~CvxGuiThread();
    CvxGuiThread(const CvxGuiThread&) = delete;
    CvxGuiThread& operator=(const CvxGuiThread&) = delete;

    // The first live top-level dialog of the thread whose caption is
    // lpszCaption (any caption when null) once its WM_INITDIALOG has
    // returned; null after the timeout. A dialog that was shown and is hidden
    // again (EndDialog hides it before it is destroyed) does not count.
    HWND WaitForDialog(LPCSTR lpszCaption = nullptr, DWORD dwTimeout = 15000);
    // Waits until a dialog that WaitForDialog gave is destroyed and the GUI
    // thread pumps messages again, so the code that ran the dialog has gone
    // on; false after the timeout. (Invoke alone is no such wait: a modal
    // loop answers sent messages before it sees that its dialog has ended.)
    bool WaitForClose(HWND hDlg, DWORD dwTimeout = 15000);
    // Waits for the function to return; false after the timeout.
    bool Join(DWORD dwTimeout = 15000);
    INT_PTR Result() const { return m_result; }
    DWORD ThreadId() const { return m_dwThreadId; }
    // Runs fn on the GUI thread (while it pumps messages) and waits for it.
    bool Invoke(const std::function<void()>& fn, DWORD dwTimeout = 15000);

private:
    static DWORD WINAPI ThreadMain(LPVOID p);
    static LRESULT CALLBACK CallWndRetHook(int code, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK HelperProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);

    std::function<INT_PTR()> m_fn;
    HANDLE m_hThread = nullptr;
    DWORD m_dwThreadId = 0;
    HWND m_hHelper = nullptr;
    HHOOK m_hHook = nullptr;
    INT_PTR m_result = 0;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<HWND> m_dialogs;
    std::vector<HWND> m_shown;  // dialogs of m_dialogs that have been visible
    unsigned long m_generation = 0;
    bool m_bReady = false;
};

// Controls, driven from any thread. A sheet's controls are looked up on its
// current page first, then on the sheet itself.
HWND CvxFindControl(HWND hDlg, int nID);
HWND CvxCurrentPage(HWND hSheet);
std::string CvxGetText(HWND hWnd);
void CvxSetText(HWND hWnd, const char* psz);
// A user's click: BM_CLICK, handled before this returns.
void CvxClick(HWND hButton);
// The same posted, for a click whose handler opens a modal window.
void CvxClickAsync(HWND hButton);
bool CvxIsChecked(HWND hButton);
// Selects (and focuses) a list-control row; the control notifies its parent.
void CvxSelectListItem(HWND hList, int nItem, bool bOnly = true);
void CvxSelectTreeItem(HWND hTree, HTREEITEM hItem);
// Selects a combo-box or list-box entry and tells the parent (xBN_SELCHANGE).
void CvxSelectComboItem(HWND hCombo, int nIndex);
void CvxSelectListBoxItem(HWND hList, int nIndex);
// Sends WM_COMMAND with a control's notification code to its parent.
LRESULT CvxSendCommand(HWND hCtl, UINT nCode);
// Sends WM_NOTIFY with a bare header from a control to its parent.
LRESULT CvxSendNotify(HWND hCtl, UINT nCode);
// Presses a property sheet button (PSBTN_OK, PSBTN_APPLYNOW, ...).
void CvxPressSheetButton(HWND hSheet, int nButton);

// Writes the window as it is on screen to a PNG file; false on failure.
bool CvxSaveWindowPng(HWND hWnd, const char* pszPath);
