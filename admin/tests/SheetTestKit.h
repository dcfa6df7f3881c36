// Helpers of the tests that drive the extension's sheet in the real
// Exchange Administrator stand-in (admin.exe, another process): start it on
// this computer's server sheet, find its dialogs, answer its message boxes,
// read the language DLL's texts and the registry, save screenshots. Every
// wait is bounded.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

// A PNG path in the build's screenshot folder (made when missing).
std::string ScreenshotPath(const char* name);
// Polls a condition of another process's windows (bounded).
bool WaitFor(const std::function<bool()>& done, DWORD ms = 30000);
// A top-level dialog of the process with this caption, or null.
HWND FindDialog(DWORD pid, const std::string& caption);
// The text of a list view's item (column nSub) in another process.
std::string ListItemText(HWND hList, int nItem, int nSub = 0);
// Selects (and focuses) only this item of a list view in another process.
void SelectListItem(HWND hList, int nItem);
// A text of the extension's language DLL.
std::string LanguageText(UINT id);
// The text of a list view's cell in another process (its item record and
// buffer placed in that process's memory).
std::string ListCellText(HWND hList, int nRow, int nColumn);

// DWORD values under HKEY_LOCAL_MACHINE (the key made when it is missing).
bool HasDword(const char* key, const char* value, DWORD* v = nullptr);
DWORD RegDword(const char* value);  // of the product key
void SetDword(const char* key, const char* value, DWORD v);
void SetDword(const char* value, DWORD v);  // of the product key
void SetText(const char* key, const char* value, const char* text);

class CConfigObject;
// What the administration page needs to save a configuration as it is: a
// quarantine folder and one mailbox to notify ("alice").
void StoreSheetBase(CConfigObject& cfg);
// The stand-in directory started and this computer's configuration saved
// into it: StoreSheetBase, then the test's own settings.
HRESULT SaveSheetConfig(const std::function<void(CConfigObject&)>& settings);

// The scanning service installed and started (shortened waits, the ESE
// road's mode unless another is given); true once its start has set the
// store's "Enabled" value.
bool StartScanningService(DWORD dwMode = 2);

// admin.exe on this computer's server sheet with the extension of the build.
class Administrator {
public:
    explicit Administrator(const std::string& options);
    ~Administrator();
    Administrator(const Administrator&) = delete;
    Administrator& operator=(const Administrator&) = delete;

    HWND Sheet() const { return m_sheet; }
    HWND Page() const;
    HWND Control(int id) const { return GetDlgItem(Page(), id); }
    DWORD Pid() const { return m_pi.dwProcessId; }
    // Brings the page at this tab index to the front (its window is made then).
    bool ShowPage(int index);
    // The sheet, painted through, as a PNG in the screenshot folder.
    bool Screenshot(const char* name);
    // OK closes the sheet; the process ends with 0.
    int PressOkAndWait();
    // Answers the extension's message box with this text by this button; false when none came.
    bool AnswerMessageBox(const std::string& text, int button = IDOK);
    // The same for a message box with any text, which is returned ("" when none came).
    std::string AnswerAnyMessageBox(int button = IDOK);

private:
    PROCESS_INFORMATION m_pi{};
    HWND m_sheet = nullptr;
};
