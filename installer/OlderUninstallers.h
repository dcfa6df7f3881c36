// The older products' uninstall entries as the set-up reads and runs them
// (OlderUninstallers.cpp): the command line read whole and split into the
// program and its arguments. Installer thread only.
#pragma once

#include <afx.h>

// The registry script the installation imports from the install folder.
inline constexpr char kRegistryScriptName[] = "CVX401.reg";

// The "UninstallString" of the entry under the Uninstall key, whole: 0 or
// the registry's error (ERROR_INVALID_DATA for a value that is no text).
// With phKey the open entry is handed out (the caller closes it).
LONG ReadUninstallString(LPCSTR pszName, CString& strCommand, HKEY* phKey);

// The program of a command line (a quoted one, or the text up to the first
// ".exe" that a blank, a "/" or the end follows, so a path with blanks stays
// whole) and the arguments after it; FALSE when no program is named.
BOOL SplitUninstallCommand(LPCSTR pszCommand, CString& strProgram, CString& strArguments);
