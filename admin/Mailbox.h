// CMailbox: the attachment scan options dialog (template 106): the options
// of the outside scan-options control Vantol5, the attachment action,
// attachment blocking and the store scanning method with its interface
// options. Its opener copies the members in before DoModal and out after
// OK; in task mode blocking and the method are not offered. (The mailbox
// picker's entry record MBObject lives with the picker in shared/.)
// User-interface thread only.
#pragma once

#include "PageHelpers.h"
#include "Vantol5.h"

#include <afxcoll.h>

#include <initializer_list>
#include <utility>

class CMailbox : public CZYTBaseDialog {
public:
    explicit CMailbox(CWnd* pParent = nullptr);
    ~CMailbox() override;

    int m_nModified = 0;
    DWORD m_dwBlockMode = 0;  // 0 none, 1 all, above 1 the criteria; bit 0x20 encrypted archives
    CStringList m_blockedExtensions;
    CStringList m_blockedNames;
    DWORD m_dwBlockSize = 500;  // bytes
    DWORD m_dwBlockCriteria = 0;  // bits 0x2, 0x4, 0x8, 0x10
    int m_nScanMethod = 0;        // 1, 2 or 3
    int m_nConfirmedChange = 0;   // 0 none, 2 to method 2, 3 to method 1 or 3
    DWORD m_interfaceOptions[5] = {0, 1, 2, 60000, 4};
    CVantolData m_scanOptions;
    BOOL m_bTaskMode = FALSE;
    CFont m_font;
    const CString* m_pServerText = nullptr;

    BOOL OnInitDialog() override;
    virtual BOOL bSaveData();
    virtual BOOL bApplyData();
    virtual BOOL HelpAvailable() { return TRUE; }
    virtual void ShowPageHelp();

    // The control's callback; pContext is the dialog.
    static void CALLBACK MailboxControlCallback(int nCode, LPARAM lValue, LPVOID pContext);

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    afx_msg void OnNoBlocking();
    afx_msg void OnBlockAll();
    afx_msg void OnBlockSelected();
    afx_msg void OnBlockOptions();
    afx_msg void OnBlockEncrypted();
    afx_msg void OnHelpButton() { ShowPageHelp(); }
    afx_msg void OnSelchangeScanMethod();
    afx_msg void OnSelchangeAction();
    afx_msg void OnInterfaceOptions();
    DECLARE_MESSAGE_MAP()

private:
    void SaveAndMark();
    void FollowEncrypted();
    void Enable(int nId, BOOL bOn);
    BOOL m_bControlReady = FALSE;
};

// Entries of a combo box: a language text each, with its item data.
void AddComboItems(CComboBox* pCombo, std::initializer_list<std::pair<UINT, DWORD_PTR>> items);

// The store scanning methods a server allows, each with the text and value
// the caller gives: the store's interface when its hot fix is in place, the
// ESE library when a matching shim is found, MAPI always. The result tells
// whether the server could not be asked (the caller says so).
struct CScanMethodEntries {
    UINT nStoreText;
    int nStoreValue;
    UINT nEseText;
    int nEseValue;
    UINT nMapiText;
    int nMapiValue;
};
bool FillScanMethods(CComboBox* pCombo, const CString& strServer, const CScanMethodEntries& entries);

// Vantol5.dll from the extension's own folder, loaded once; FALSE when it
// cannot be loaded (nothing of it may be called then).
BOOL LoadVantol5();
