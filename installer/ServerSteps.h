// What the installation's registration, forms, add-in and cluster steps
// share with their tests and the removal: the names they register and the
// flat helpers beside the Server's methods (Counters.cpp, Forms.cpp,
// FormsFolder.cpp, AddIns.cpp).
#pragma once

#include "ServiceNames.h"

#include <afx.h>
#include <mapix.h>

// The scanning service's counters: its Performance key, the library that
// serves them and the definition file the counter loader reads.
inline constexpr char kPerformanceKey[] = "System\\CurrentControlSet\\Services\\" CVX_SCAN_SERVICE "\\Performance";
inline constexpr char kCounterFile[] = "VnPerf.ini";
// The event sources of the product's programs, in the order they are made.
inline constexpr char kApplicationLogKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
inline constexpr LPCSTR kEventSources[] = {CVX_SCAN_SERVICE, CVX_UPDATE_SERVICE, "AVOnDemand", "AVMarloConfig",
                                           "MirloInstall",   "CvxVS",            "CvxBS"};

// The two forms: configuration file and the message class the removal
// record lists.
inline constexpr char kSummaryFormFile[] = "SumForm50.cfg";
inline constexpr char kSummaryFormClass[] = "IPM.Anti-Virus.OnDemandReport.45";
inline constexpr char kReportFormFile[] = "AVForm50.cfg";
inline constexpr char kReportFormClass[] = "IPM.Anti-Virus.Report.45";

// The administration extension: its name, library and file version halves.
inline constexpr char kAdminExtensionName[] = "ZytSAdm5";
inline constexpr char kAdminExtensionDll[] = "ZytSAdm.dll";
inline constexpr DWORD kAdminExtensionVersionMS = 0x00050000;  // 5.0
inline constexpr DWORD kAdminExtensionVersionLS = 0x04C20001;  // 1218.1

// Folder rights of the organisation forms folder.
inline constexpr LONG kRightsAll = 0x1FB;
inline constexpr LONG kRightsReadAny = 0x1;

// Adds (or opens) one event source below the open Application log key:
// "EventMessageFile" and "TypesSupported" 7. TRUE when both were written.
BOOL AddEventSource(LPCSTR pszSource, LPCSTR pszMessageFile, HKEY hApplicationLog);
// The server-local install folder of a "\\?\UNC\server\C$\dir" path.
CString ServerLocalInstallDir(LPCSTR pszUncInstallPath);

// The version resource of a file: the "FileVersion" text of 040904B0 (empty
// without one) and the fixed file version's low and high halves; 0 or
// E_FAIL when the file has no version resource.
HRESULT GetFileVersion(LPCSTR pszPath, CString& strVersion, DWORD* pdwLow, DWORD* pdwHigh);

// One change of a folder's access list (PR_ACL_TABLE): a member added by its
// address-book entry id, or a member's rights changed by its member id
// (0: the default member). The failing call's HRESULT, else ModifyTable's.
HRESULT HrAddACL(LPMAPIPROP pFolder, ULONG cbEntryId, LPENTRYID pEntryId, LONG lRights);
HRESULT HrModifyMemberACL(LPMAPIPROP pFolder, ULONG ulMemberIdLow, ULONG ulMemberIdHigh, LONG lRights);

// The two import lines of the server's administration-service object
// (fields escaped for the batch import; FALSE when one cannot be).
BOOL BuildServerAdminImport(LPCSTR pszDisplayName, CString& strColumns, CString& strValues);
