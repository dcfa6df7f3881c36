// The registry script step of the installation and the older products'
// uninstallers: the script "CVX401.reg" imported unless an upgrade finds its
// keys, and an older product's uninstaller run from its "UninstallString"
// (silent where asked) and waited for. The command line is read whole,
// split into its program and arguments, and the program started by its
// full path, quoted. Installer thread only.
#include "OlderUninstallers.h"

#include "DebugOut.h"
#include "MsiSession.h"
#include "ProductKey.h"
#include "RegMod.h"
#include "RegScript.h"
#include "SetupNames.h"
#include "SetupHelpers.h"
#include "SetupServer.h"
#include "UpgradeNames.h"

#include <vector>

namespace {

CString EntryPath(LPCSTR pszName) { return CString(kUninstallKey) + "\\" + pszName; }

// Decides whether the ".EXE" that ends just before nAt really closes a program name. The end of
// the text counts as an end; a dot or a letter does not, so "A.EXE.OLD" is not cut after its
// ".EXE".
bool IsProgramEnd(const CString& strUpper, int nAt)
{
    if (nAt >= strUpper.GetLength()) return true;
    const char c = strUpper[nAt];
    return c == ' ' || c == '\t' || c == '/' || c == '"';
}

}  // namespace

// Asks for the value twice, first for its type and size, then for its text. strCommand stays empty
// unless both calls succeed, and REG_EXPAND_SZ text comes back with its variables unexpanded.
LONG ReadUninstallString(LPCSTR pszName, CString& strCommand, HKEY* phKey)
{
    strCommand.Empty();
    HKEY h = nullptr;
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, EntryPath(pszName), 0, KEY_READ, &h);
    if (rc != ERROR_SUCCESS) return rc;
    DWORD type = 0, cb = 0;
    rc = RegQueryValueExA(h, "UninstallString", nullptr, &type, nullptr, &cb);
    if (rc == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ) rc = ERROR_INVALID_DATA;
    if (rc == ERROR_SUCCESS) {
        // A registry string may be stored without its terminating zero; the extra zeroed byte ends
        // the text in that case.
        std::vector<char> buf(cb + 1, 0);
        rc = RegQueryValueExA(h, "UninstallString", nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &cb);
        if (rc == ERROR_SUCCESS) strCommand = buf.data();
    }
    // The key stays open only on success and only for a caller that passed phKey; on failure
    // *phKey is not written.
    if (phKey && rc == ERROR_SUCCESS) *phKey = h;
    else RegCloseKey(h);
    return rc;
}

BOOL SplitUninstallCommand(LPCSTR pszCommand, CString& strProgram, CString& strArguments)
{
    strProgram.Empty();
    strArguments.Empty();
    CString text = pszCommand ? pszCommand : "";
    text.TrimLeft();
    int nEnd = -1, nRest = -1;
    if (!text.IsEmpty() && text[0] == '"') {
        // With "C:\a.exe" /x the closing quote is at 9, so Mid(1, 8) gives C:\a.exe and the
        // arguments are taken from 10 on.
        nEnd = text.Find('"', 1);
        if (nEnd < 0) return FALSE;  // an unclosed quote names no program
        strProgram = text.Mid(1, nEnd - 1);
        nRest = nEnd + 1;
    } else {
        // The program ends at the first ".EXE" that a blank, a switch or the
        // end follows, so a path with blanks stays whole.
        CString upper = text;
        upper.MakeUpper();
        for (int p = upper.Find(".EXE"); p >= 0; p = upper.Find(".EXE", p + 1))
            if (IsProgramEnd(upper, p + 4)) {
                nEnd = p + 4;
                break;
            }
        if (nEnd < 0) {
            // Without such an ".EXE" the program is the first word, or the whole text when it
            // holds no blank.
            nEnd = text.FindOneOf(" \t");
            if (nEnd < 0) nEnd = text.GetLength();
        }
        strProgram = text.Left(nEnd);
        nRest = nEnd;
    }
    strArguments = text.Mid(nRest);
    strArguments.TrimLeft();
    // A null or blank command and an empty pair of quotes both end here, with an empty program and
    // FALSE.
    return !strProgram.IsEmpty();
}

// Returns TRUE when it recognised the uninstaller and added a switch; any other command is left as
// it is. A changed command comes back wholly in upper case, its arguments included.
BOOL Server::SetSilentParams(CString& strCommand)
{
    TraceFormatted("<Server::SetSilentParams> lBuf in = %s", strCommand.GetString());
    CString upper = strCommand;
    upper.MakeUpper();
    BOOL bDone = FALSE;
    // This name has to be tested first: it contains UNINST.EXE and would otherwise get the other
    // switch.
    if (upper.Find("ISUNINST.EXE") >= 0) {
        upper.Replace("ISUNINST.EXE", "ISUNINST.EXE -a");
        bDone = TRUE;
    } else if (upper.Find("UNINST.EXE") >= 0) {
        // A bare program needs no blank here: in UNINST.EXE/SILENT the slash itself ends the
        // program when SplitUninstallCommand cuts the text again.
        upper += "/SILENT";
        bDone = TRUE;
    }
    if (bDone) strCommand = upper;
    TraceFormatted("<Server::SetSilentParams> lBuf out = %s", strCommand.GetString());
    return bDone;
}

// TRUE means that the uninstaller ran to its end or that its program no longer exists; the exit
// code is not looked at. A missing entry, a command without a program or any other failure to
// start gives FALSE.
BOOL Server::SpawnUninstaller(LPCSTR pszName)
{
    CString command;
    if (ReadUninstallString(pszName, command, nullptr) != ERROR_SUCCESS) return FALSE;
    TraceFormatted("<Server::SpawnUinstaller> Uninstall key \"%s\" with value \"%s\" found", EntryPath(pszName).GetString(),
          command.GetString());
    CString program, arguments;
    if (!SplitUninstallCommand(command, program, arguments)) return FALSE;
    // The switch goes into the unquoted form, so it never lands inside the
    // quotes of a program path; the result is split again.
    if (IsUILevelNone() || m_nCvxComp40XUninstallChoice == IDYES || m_nCvx40XUninstallChoice == IDYES ||
        m_nCvx40XUpgradeChoice == IDYES) {
        CString silent = arguments.IsEmpty() ? program : program + " " + arguments;
        // When SetSilentParams returns FALSE the second split is skipped, and the program and
        // arguments of the first one are used.
        if (SetSilentParams(silent) && !SplitUninstallCommand(silent, program, arguments)) return FALSE;
    }
    // Started by its full path: a bare name is looked for as the system
    // would, and a program that is gone counts as uninstalled.
    char full[MAX_PATH * 2] = {};
    LPSTR pszFilePart = nullptr;
    // The ".exe" is added only to a name without an extension. The result is 0 when nothing is
    // found, and the size needed when the buffer is too small, which the test against sizeof full
    // turns away before full is used.
    const DWORD n = SearchPathA(nullptr, program, ".exe", sizeof full, full, &pszFilePart);
    if (n == 0) {
        // Taken before the trace, which could change the thread's last error.
        const DWORD e = GetLastError();
        TraceFormatted("<Server::SpawnUninstaller> %s not found (%lu)", program.GetString(), static_cast<unsigned long>(e));
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
    }
    if (n >= sizeof full) return FALSE;
    CString line = CString("\"") + full + "\"";
    if (!arguments.IsEmpty()) line += " " + arguments;

    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = IsUILevelNone() ? SW_HIDE : SW_SHOWNORMAL;
    PROCESS_INFORMATION pi = {};
    // CreateProcessA takes a writable command line, so the text is copied, with its terminating
    // zero, into a buffer of its own.
    std::vector<char> buf(line.GetString(), line.GetString() + line.GetLength() + 1);
    if (!CreateProcessA(full, buf.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si, &pi)) {
        const DWORD e = GetLastError();
        TraceFormatted("<Server::SpawnUninstaller> CreateProcess(%s) failed (%lu)", line.GetString(),
              static_cast<unsigned long>(e));
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
    }
    CDebugOut::Trace("<Server::SpawnUninstaller> created install process");
    // Blocks without a time limit, so the caller goes on only after the started process has ended.
    WaitForSingleObject(pi.hProcess, INFINITE);
    CDebugOut::Trace("<Server::SpawnUninstaller> install process completed");
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return TRUE;
}

// Extracts the file stored as CVX_BINARY_UNINST to the path that the entry's command names; the
// command in the registry is not changed. TRUE only when the extraction returned 0.
BOOL Server::Sneak404UninstallerInByTheBackDoor(LPCSTR pszName)
{
    try {
        HKEY h = nullptr;
        // This open only checks that the entry exists; ReadUninstallString opens it again for the
        // value.
        LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, EntryPath(pszName), 0, KEY_READ, &h);
        TraceFormatted("Sneak404UninstallerInByTheBackDoor - RegOpenKeyEx returned %#x", unsigned(rc));
        if (rc != ERROR_SUCCESS) return FALSE;
        RegCloseKey(h);
        CString command;
        rc = ReadUninstallString(pszName, command, nullptr);
        TraceFormatted("Sneak404UninstallerInByTheBackDoor - RegQueryValueEx returned %#x", unsigned(rc));
        if (rc != ERROR_SUCCESS) return FALSE;
        // Find is case-sensitive: a command that spells the name in another case gives FALSE and
        // nothing is extracted.
        const int nAt = command.Find("\\uninst.exe");
        TraceFormatted("Sneak404UninstallerInByTheBackDoor - Find returned %d", nAt);
        if (nAt < 0) return FALSE;
        CString path = command.Left(nAt + int(sizeof "\\uninst.exe") - 1);
        path.TrimLeft();
        path.TrimLeft('"');
        TraceFormatted("Sneak404UninstallerInByTheBackDoor - UninstPath is %s", path.GetString());
        const UINT r = ExtractFileFromBinaryTable(m_hInstall, CVX_BINARY_UNINST, path);
        TraceFormatted("Sneak404UninstallerInByTheBackDoor - ExtractFileFromBinaryTable returned %x", r);
        CDebugOut::Trace("Sneak404UninstallerInByTheBackDoor - END");
        return r == 0;
    } catch (...) {
        CDebugOut::Trace("Sneak404UninstallerInByTheBackDoor - error - END");
        return FALSE;
    }
}

HRESULT Server::SetupAlertPlusUpdateRegistry(LPCSTR pszServer, LPCSTR pszInstallShare)
{
    try {
        CDebugOut::Trace("Server::SetupAlertPlusUpdateRegistry START");
        // Importing is the default. It is skipped only when m_pConverter is set, the product key
        // opens and all four subkeys open; a single missing subkey brings the whole script in
        // again.
        bool bImport = true;
        // An upgrade keeps the keys an earlier installation's script made.
        if (m_pConverter) {
            RegMod hklm(pszServer, HKEY_LOCAL_MACHINE);
            HKEY hProduct = nullptr;
            if (hklm.IsOpen() && RegOpenKeyExA(hklm.GetKey(), CVX_PRODUCT_KEY, 0, KEY_READ, &hProduct) == ERROR_SUCCESS) {
                bImport = false;
                for (LPCSTR sub : {"Alerts", "Torscan", "Torguard", "Update"}) {
                    HKEY h = nullptr;
                    if (RegOpenKeyExA(hProduct, sub, 0, KEY_READ, &h) != ERROR_SUCCESS) {
                        bImport = true;
                        break;
                    }
                    RegCloseKey(h);
                }
                RegCloseKey(hProduct);
            }
        }
        if (bImport) {
            const CString file = CString(pszInstallShare) + "\\" + kRegistryScriptName;
            // The result is only traced: the method still returns S_OK when it reports a failure,
            // and E_FAIL comes from an exception alone.
            const int r = ImportRegistryScript(file, pszServer);
            TraceFormatted("Server::SetupAlertPlusUpdateRegistry imported %s: %d", file.GetString(), r);
        }
        CDebugOut::Trace("Server::SetupAlertPlusUpdateRegistry END");
        return S_OK;
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", "CvxSetup", __LINE__));
        return E_FAIL;
    }
}
