// CSettings: the options of one on-demand scan run and the switch string the
// command-line scanner gets from them (ScannerCommands.h names the
// switches). The console keeps one in its application object; the new-scan
// code reads and writes the members directly. The policy server's task
// wrapper fills one for each scan task it starts. One thread per record.
#pragma once

#include <afx.h>
#include <afxcoll.h>

#include "OnAccessBlock.h"

class CEventObject;

class CSettings {
public:
    CSettings();
    virtual ~CSettings();
    CSettings(const CSettings&) = delete;
    CSettings& operator=(const CSettings&) = delete;

    // Rebuilds m_strSwitches from the other members. An item that
    // FindUnsafeItem refuses is left out (and traced), never written.
    void BuildSwitches();
    CString GetSwitches() const { return m_strSwitches; }
    // (console only) Another server was chosen: message 2385, the mode back to all (the
    // operation bits stay), no objects. Options, extensions and subjects stay.
    void ResetSelection();

    // The first list item that cannot travel on the scanner's command line
    // (a double quote, CR, LF, NUL or a comma, at which the scanner splits
    // its lists; in an extension also a blank), with the switch it belongs
    // to; FALSE when there is none. The administrator mailbox travels alone
    // in its quotes and may hold a comma.
    BOOL FindUnsafeItem(CString* pItem = nullptr, CString* pSwitch = nullptr) const;

    CString m_strSwitches;
    CStringList m_ObjectNames{10};
    CObList m_ScanObjects{10};  // owned CScanObject records
    CString m_strAdminMailbox;
    DWORD m_dwSelection;
    DWORD m_bHeuristics;
    DWORD m_bMacros;
    DWORD m_bArchives;
    DWORD m_bZips;
    DWORD m_bFAM;
    DWORD m_bDAM;
    DWORD m_bAutoReport;
    DWORD m_bMalware;
    DWORD m_bJokes;
    DWORD m_bExtensionFilter;
    CStringList m_Extensions{10};
    DWORD m_dwAction;
    CStringList m_SubjectLines{10};
    DWORD m_dwSubjectFlags;
    DWORD m_bBody;
    DWORD m_dwMessageAction;

    void DeleteScanObjects();
};

// Bits of m_dwSelection beside the what-to-scan mode.
enum : DWORD { kSelectResolve = 0x10, kSelectScanResolve = 0x20, kSelectOperationBits = 0x30 };
// Bits of m_dwSubjectFlags: the on-access block's subject bits.
enum : DWORD { kSubjectFilterOn = VSSUBJ_BLOCK, kSubjectQuarantine = VSSUBJ_QUARANTINE };

// The value of "/OVF=" and "/OVFM=" for an action code ("CQA" for any code
// outside the table).
LPCSTR ScannerActionText(DWORD dwAction);
// Whether a list item can be written into a list switch as it stands: no
// double quote, line end, NUL or comma (the scanner splits at commas);
// bExtension adds the blank, which ends the unquoted "/EXTN=" list.
BOOL IsSafeScannerItem(const CString& strItem, BOOL bExtension);
// The first target name, extension or subject line of a scheduled event
// that IsSafeScannerItem refuses; FALSE when there is none.
BOOL FindUnsafeEventItem(const CEventObject& e, CString* pItem = nullptr);
