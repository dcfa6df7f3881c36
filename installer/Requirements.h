// The set-up's checks before anything changes on the server: the Exchange
// version (CVXI_CheckRequirements), the private store, the configuration
// file to import, the install and shared cluster folders, the service
// account, and a cluster node's role and shared folder. Each reports by its
// result; questions and errors go through CMsgBox. Installer thread only.
#pragma once

#include <afx.h>
#include <msi.h>
#include <msiquery.h>

// A text of the set-up resource library (empty when it does not load), and
// a question through the set-up's message box (the unattended answer
// without one).
CString SetupString(UINT nId);
// That text formatted with one insert (empty when it does not load).
CString SetupFormatted(UINT nId, LPCSTR pszInsert);
int SetupAsk(LPCSTR pszText, UINT uStyle, int nUnattended, int nEventClass);

// The supported Exchange versions: 5.6 and later 5.x, or 5.5 from service pack 3.
BOOL IsSupportedExchangeVersion(DWORD dwMajor, DWORD dwMinor, DWORD dwServicePack);
// The message (its string id) for the result of reading the version; 0 when
// the version may be installed on.
UINT ExchangeVersionMessage(HRESULT hrRead, DWORD dwMajor, DWORD dwMinor, DWORD dwServicePack);

// The steps of the actions (after Initialise, where they have one).
UINT CheckRequirementsSteps(MSIHANDLE hInstall);
UINT CheckInstallDirectorySteps(MSIHANDLE hInstall);
UINT CheckClusterDirectorySteps(MSIHANDLE hInstall);
// Whether this computer is a cluster node (the directory actions decide on
// it before any Initialise).
BOOL IsClusterComputer();

UINT CheckExchangeForCVXReq(MSIHANDLE hInstall);
UINT LoadCVXConfigINI(MSIHANDLE hInstall);
// 0 the account may be used, 1 the user cancelled at the failed password
// proof, E_FAIL refused. *pbProved is TRUE only when the password was
// proved (an overridden proof leaves the account unverified).
HRESULT VerifyExchangeAccount(CString& strAccount, LPCSTR pszPassword, CString& strRole, MSIHANDLE hInstall,
                              BOOL* pbProved);
UINT CollectClusterInformation(MSIHANDLE hInstall);
