// The custom actions' access to Windows Installer: the installer properties
// behind the set-up values of theApp, the tests on them, the trace line of
// every action (also into the installer's log), the support libraries taken
// out of the Binary table and the list of set-up archive names. Every
// routine reports by its result (0 or an installer or Win32 code) and never
// by an exception. Called on the running custom action's thread only.
#pragma once

#include <afx.h>
#include <msi.h>
#include <msiquery.h>

UINT GetMsiProperty(MSIHANDLE hInstall, LPCSTR pszName, CString& strValue, DWORD cchInitial);
UINT GetBaseProperties(MSIHANDLE hInstall);
UINT GetCVXProperties(MSIHANDLE hInstall);
UINT GetSERVICEACCOUNTProperties(MSIHANDLE hInstall);
UINT SetCVXProperties(MSIHANDLE hInstall);
UINT SetServiceActionProperties();
UINT GetServiceActionProperties();
// The text Server::StopServices hands to Server::Install (ServiceActionFlags).
extern CString g_strServiceActionFlags;

BOOL IsUILevelNone();
BOOL IsUIShown();
BOOL IsInstalled();
BOOL IsRemoving();
BOOL IsCoreRemoved();
BOOL IsPreselected();
BOOL IsInstalledPropertySet();
BOOL IsPatching();
// This removal is a newer version's upgrade (UPGRADINGPRODUCTCODE is set):
// the newer version keeps the configuration and the product's objects.
BOOL IsUpgradeRemoval();

// One trace line: into the trace log and, with a handle, into the
// installer's log as an information message. The text is the record's
// field 1 under the template "[1]", so a property name in it is never
// expanded (a password stays out of the log).
void TraceToInstaller(LPCSTR pszText, MSIHANDLE hInstall);
// The same through the running action's handle.
void TraceToInstaller(LPCSTR pszText);
// The same, formatted.
void TraceToInstallerF(LPCSTR pszFormat, ...);
// Sends one text as an installer message of the given type (field 1 under
// "[1]"); failures are ignored.
void SendInstallerText(MSIHANDLE hInstall, INSTALLMESSAGE eType, LPCSTR pszText);

// Writes a Binary row's data to a file in the run's private folder (the file
// name given, or a new unique one) and loads it from there by its full path.
UINT LoadBinaryTable(MSIHANDLE hInstall, LPCSTR pszRow, HMODULE* phModule, LPCSTR pszFileName);
UINT ExtractFileFromBinaryTable(MSIHANDLE hInstall, LPCSTR pszRow, LPCSTR pszFile);
UINT FreeAndDeleteLibrary(HMODULE hModule);
// The folder created for this run under the set-up temporary folder, where
// the Binary rows' files go; empty when it cannot be created.
CString GetPrivateBinaryFolder();
// Removes that folder when it is empty again (at the end of an action).
void RemovePrivateBinaryFolder();

void AddConfigFileToList(LPCSTR pszName);
void GetConfigFileList(CStringList& list);
void DeleteConfigFiles();

CString& StripTrailingBackslash(CString& strText);
