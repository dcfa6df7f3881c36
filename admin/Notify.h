// CNotify: the notification page (dialog 110). It edits the texts the
// product puts into mail and into replaced attachments and bodies: the text
// and targets of each on-demand action, the eight replacement texts, and the
// targets of the on-access administrator notification. Texts with unknown
// placeholders are not saved. User-interface thread only.
#pragma once

#include "InitDLL.h"

class CNotify : public CAdminDialog {
public:
    enum { kActions = 6, kReplacements = 8 };

    CNotify();

    BOOL bSaveData() override;
    BOOL bCommitData() override;
    BOOL bHasHelp() override { return TRUE; }
    void DoHelp() override;

    // The placeholder check of one text: 0 when it passes, else the id of
    // the message to show (2189 unknown, 2190 unclosed, 2191 unopened) and
    // strInsert the part of the text that message names.
    static UINT CheckPlaceholders(const CString& strText, CString& strInsert);
    // The known placeholders as message 2189 lists them.
    static const char kKnownPlaceholders[];

    int m_nModified = 0;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    afx_msg void OnActionChange();
    afx_msg void OnReplacementChange();
    afx_msg void OnEdit();
    afx_msg void OnClose() {}
    DECLARE_MESSAGE_MAP()

private:
    void MarkChanged();
    void Switch(void (CNotify::*pfnStore)(), void (CNotify::*pfnShow)());
    void ShowAction();
    void StoreAction();
    void ShowReplacement();
    void StoreReplacement();
    BOOL ValidateTexts();
    int ActionIndex(const CString& strName) const;
    int ReplacementIndex(const CString& strName) const;

    int m_nFilling = 0;
    CString m_strAction;       // the action shown (text of one of strings 2035-2040)
    CString m_strReplacement;  // the replacement kind shown (strings 2319-2326)
    CString m_strActionText[kActions];
    int m_nTarget[kActions][3] = {};
    CString m_strReplaceText[kReplacements];
    // On-access administrator notification: boxes 1031, 1032, 1030 (bits 1, 2, 4).
    int m_nOASender = 0;
    int m_nOARecipients = 0;
    int m_nOAAdmins = 1;
};
