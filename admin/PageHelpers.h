// What the server pages and their dialogs share: the modal dialog base
// CZYTBaseDialog, the read-only list control, the read-only page rule and
// the conversion of a picked path into a path on the administered server.
// User-interface thread only.
#pragma once

#include <afxwin.h>
#include <afxcmn.h>

#include <functional>

#include <mapidefs.h>

#include "ScanTaskControls.h"

// The product's standard exception message box for a caught exception
// (null: an unknown one) of the source file pszSource.
void ReportPageException(CException* e, LPCSTR pszSource, int nLine);
#define ZYT_CATCH(source, onFailure) \
    catch (CException * e_) { \
        ::ReportPageException(e_, source, __LINE__); \
        e_->Delete(); \
        onFailure; \
    } catch (...) { \
        ::ReportPageException(nullptr, source, __LINE__); \
        onFailure; \
    }

// The colours of the extension's modal dialogs: the dialog colours, edit
// and static controls in the system window-text colour.
HBRUSH DialogCtlColor(CDC* pDC, UINT nCtlColor);

// The modal dialogs the pages open: the Administrator's sheet is disabled
// while one runs (once, by whichever of DoModal or OnInitDialog runs first)
// and enabled again when its window is destroyed, unless it was disabled
// before.
class CZYTBaseDialog : public CDialog {
public:
    CZYTBaseDialog(UINT nIDTemplate, CWnd* pParent);

    BOOL DestroyWindow() override;
    INT_PTR DoModal() override;
    BOOL OnInitDialog() override;
    virtual int MessageBoxId(UINT nId, UINT nType);
    virtual int MessageBoxText(LPCSTR pszText, UINT nType);

protected:
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    DECLARE_MESSAGE_MAP()

private:
    void DisableOwner();
    CWnd* m_pParent;
    HWND m_hDisabledOwner = nullptr;
    BOOL m_bOwnerDisabled = FALSE;
};

// Disables every control of the page but labels and group boxes, and turns
// the sheet's Cancel into Close.
void SetPageReadOnly(HWND hPage);

enum : ULONG {
    CVX_UNC_LOCAL_DRIVE = 0x80000001,  // a drive of this computer while administering another server
    CVX_UNC_NOT_ON_SERVER = 0x80000002,
};
// A path the administrator picked as the administered server sees it:
// 0 and the path rewritten (a local path of the server itself through its
// administrative share, a network path as its universal name), or one of
// the refusals above with the path unchanged. bFolder: the path is a folder
// with a trailing backslash.
ULONG GetServerUncPath(CString& strPath, const CString& strServer, BOOL bFolder);

// A key of the administered server's HKEY_LOCAL_MACHINE (null when the
// registry cannot be reached or the key cannot be opened).
HKEY OpenServerKey(const CString& strServer, LPCSTR pszKey, REGSAM access);

// Starts a program by its full path (given as the application name and
// quoted as the command line's first word, so a blank in it cannot start
// another program) with the arguments behind it, handles not inherited, and
// does not wait for it. Returns 0 or the error of the start.
DWORD StartProgram(const CString& strProgram, const CString& strArguments, LPCSTR pszFolder = nullptr);
// The full path of a file in this extension's own folder.
CString BesideThisModule(LPCSTR pszFile);
// The on-demand scan console "Varnel.exe" from this extension's folder with
// "/SADMIN /SERVER=" and the server; a server name that is not a plain
// computer name (it could add arguments) is refused (ERROR_INVALID_NAME).
DWORD StartScanConsole(const CString& strServer);
// An outside viewer of the resource folder ("Orbenix.exe", "Lustane.exe")
// on one database, its only argument, quoted; a database path holding a
// quote is refused (ERROR_INVALID_NAME), so it cannot add arguments.
DWORD StartViewer(LPCSTR pszProgram, const CString& strDatabase);

// One entry the administrator chose in the address book: its display name,
// entry id and address type, and from the opened entry its e-mail address
// and the organisation\site taken from it (string 400 and no address when
// the entry cannot be opened or read).
struct CPickedAddress {
    CString strDisplayName;
    CString strAddressType;
    CString strOrgSite;
    CString strEmailAddress;
    const BYTE* pEntryID = nullptr;
    ULONG cbEntryID = 0;
};
// The shell's folder picker: true and the chosen folder's path when a folder
// with a file-system path was chosen.
bool BrowseForFolder(HWND hOwner, CString& strFolder);

// Shows the address book of the Administrator's MAPI session (modal,
// select-only, resolved; the caption and the one recipient well's title are
// language texts) and calls onEntry for each chosen entry that has a display
// name and an entry id, in the order chosen. False when there is no session or
// address book, or the dialog gave nothing (traced by the caller's name).
bool PickAddresses(HWND hOwner, UINT nCaptionId, UINT nWellId, LPCSTR pszCaller,
                   const std::function<void(const CPickedAddress&)>& onEntry);
