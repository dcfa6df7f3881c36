// CCVXTaskWrapper: the policy server's task wrapper. Starts an on-demand
// scan (the command-line scanner "Brelm.exe" of ConfigDir's i386 folder,
// with the switch string of a CSettings built from the central console's
// settings block) or a DAT update ("Vomex32.exe" there, after "Silent" = 1
// in the Update key), and answers for it by its cookie, the program's
// process id. The cookies are checked against the server's own table
// (TaskTable.h). Lives in the server's single-threaded apartment.
#pragma once

#include "CVXConfigWrapper.h"
#include "MarloCfg.h"
#include "cvxatl/Object.h"

#include <afx.h>
#include <afxcoll.h>

class CSettings;

class CCVXTaskWrapper : public cvxatl::ObjectRoot, public ICVXTaskWrapper {
public:
    CCVXTaskWrapper();
    virtual ~CCVXTaskWrapper();

    BEGIN_COM_MAP(CCVXTaskWrapper)
    COM_INTERFACE_ENTRY(ICVXTaskWrapper)
    END_COM_MAP()

    void FinalRelease();

    STDMETHOD(Init)(LONG fNeedConfigObject) override;
    STDMETHOD(StartODTask)(BYTE* pbSettings, DWORD dwSize, LPWSTR pszwObjects, LPWSTR pszwExtensions,
                           LPWSTR pszwSubjects, DWORD* pdwCookie) override;
    STDMETHOD(StartDATTask)(BYTE* pbSettings, DWORD dwSize, LPWSTR pszwServers, DWORD* pdwCookie) override;
    STDMETHOD(FreeCookie)(DWORD dwCookie) override;
    STDMETHOD(GetTaskStatus)(DWORD dwCookie, DWORD* pdwStatus) override;
    STDMETHOD(StopTask)(DWORD dwCookie) override;
    STDMETHOD(SetRegDWORDValue)(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName, DWORD dwValue,
                                LONG fCreate) override;
    STDMETHOD(SetRegSTRINGValue)(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName, LPWSTR pszwValue,
                                 LONG fCreate) override;
    STDMETHOD(SetRegBINARYValue)(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName, BYTE* pbValue, DWORD dwSize,
                                 LONG fCreate) override;

private:
    PolicyObjects m_objects;
    DWORD m_dwUpdateTask = DWORD(-1);
    DWORD m_dwScanTask = DWORD(-1);
};

// The settings block of an on-demand task.
enum : DWORD { kScanTaskBlockSize = 316, kUpdateTaskBlockSize = 1844 };
// The grace a stopped scanner gets to end by itself before it is terminated.
enum : DWORD { kScanStopGraceMs = 3000 };

// The block's fields into the record (members 4 to 21 as the block's layout
// says); E_INVALIDARG when the administrator mailbox fills its field
// without a NUL.
HRESULT ApplyScanTaskBlock(const BYTE* pb, CSettings& settings);
// The '|'-separated object names: a piece beginning with '<' has its path
// macro expanded and one trailing '\' removed; empty pieces are dropped.
// A macro that cannot be expanded: E_UNEXPECTED, the list as far as it got.
HRESULT AppendScanObjectNames(const CString& strObjects, CStringList& list);
// The non-empty pieces between the separators, appended.
void AppendPieces(const CString& strText, CStringList& list, LPCSTR pszSeparators = "|");
// The scanner's command line for a task: the quoted program path and
// "/NOGUI /TYPE=MANUAL /APPID=ALONE " with the switch string.
CString ScanTaskCommandLine(const CString& strProgramFolder, const CString& strSwitches);
// The scanner's stop command "STOP%s<%d>" (computer name, tick count).
CString ScanStopCommand(LPCSTR pszComputer, DWORD dwTick);
