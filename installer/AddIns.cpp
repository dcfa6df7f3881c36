// The administration extension of the Exchange Administrator: its two
// directory objects (the site's "Admin-Extension" through the kit's routines,
// the server's administration-service object through a batch import) and
// its add-in folder on the server's "Add-ins" share with the files the
// extension loads or starts, each recorded in "Uninstll.ini". Installer
// thread only; the import file has a unique name.
#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "ServerSteps.h"
#include "SetupServer.h"
#include "StepsResource.h"
#include "SystemLogging.h"
#include "UninstallNames.h"

#include "Edk.h"

#include <dapi.h>

#include <cvxmfc/ExceptionReport.h>

namespace {

constexpr char kModule[] = "AddIns";

// The text argument is passed to Format on each call, so a format with only the code placeholder
// leaves it unused, while one that also has a %s must be given a non-null text.
void TraceHr(LPCSTR pszFormat, HRESULT hr, LPCSTR pszText = nullptr)
{
    CString s;
    s.Format(pszFormat, unsigned(hr), pszText);
    CDebugOut::Trace(s);
}

// Takes ownership of the exception: it is deleted here after the trace, so a catch block must not
// touch it again.
void ReportException(CException* e, int nLine)
{
    CDebugOut::Trace(CvxExceptionReport(e, kModule, nLine));
    e->Delete();
}

// Maps 1 to "i386" and 2 to "Alpha"; any other number gives an empty string, not null, so the
// result can go straight into a format.
LPCSTR MachineName(int nProcessorType)
{
    return nProcessorType == 1 ? "i386" : nProcessorType == 2 ? "Alpha" : "";
}

// One field of an import line: as it is, or quoted (inner quotes doubled)
// when it holds the column separator or the quote; FALSE for what no field
// can carry (a line end, the multi-value separator).
BOOL ImportField(const CString& strField, CString& strOut)
{
    // These characters would end the line or split the field in the import file, and quoting is
    // not used to carry them. The output is left untouched on refusal, so the caller must check
    // the result.
    if (strField.FindOneOf("\r\n%") >= 0) return FALSE;
    if (strField.FindOneOf("\t\"") < 0) {
        strOut = strField;
        return TRUE;
    }
    CString quoted = strField;
    // Inner quotes are doubled before the outer pair is added; the other way round would double
    // the outer ones too. The name A "b" becomes "A ""b""" in the file.
    quoted.Replace("\"", "\"\"");
    strOut = "\"" + quoted + "\"";
    return TRUE;
}

}  // namespace

// Builds the two lines of the import file: the column names and one row of values. Both are
// tab-separated with six fields in the same order, so a column added to one needs its value at the
// same place in the other. Only the display name goes through ImportField, as it is the one value
// handed in from outside. FALSE means the texts must not be used.
BOOL BuildServerAdminImport(LPCSTR pszDisplayName, CString& strColumns, CString& strValues)
{
    strColumns = "Obj-Class\tMode\tCommon-Name\tExtension-Name\tDisplay-Name\tDelivery-Mechanism";
    CString display;
    if (!ImportField(pszDisplayName, display)) return FALSE;
    strValues.Format("Exchange-Admin-Service\tCreate\t%s\t%s\t%s\t0", kAdminExtensionName, kAdminExtensionName,
                     display.GetString());
    // Each line must stay below 2048 characters, so 2047 is the longest accepted; the check comes
    // after formatting because quoting can lengthen the name.
    return strColumns.GetLength() < 2048 && strValues.GetLength() < 2048;
}

// Runs both directory steps whatever the first one gives. The returned code is that of the
// extension alone; a failure of the second step shows only in the trace.
HRESULT Server::SetupAdministration()
{
    CDebugOut::Trace("Server::SetupAdministration START");
    HRESULT hr = CreateServerAdminExtension(1);
    if (FAILED(hr)) {
        CString format, text;
        format.LoadString(IDS_ADMIN_EXTENSION_FAILED);
        text.Format(format, unsigned(hr));
        GeneralLogData data;
        CSystemLogging::glSysLog(kLogError, 0, 0, g_szLogCaption, text, data);
        TraceHr("<Server::SetupAdministration> CreateServerAdminExtension(INTEL) returned <%x>", hr);
    }
    AddServerAdminToDirectory();
    CDebugOut::Trace("Server::SetupAdministration END");
    return hr;
}

// Replaces rather than updates: an extension found under the same name and machine is removed
// first, then installed anew with the current version and DLL name. An exception on the way is
// traced and becomes E_FAIL.
HRESULT Server::CreateServerAdminExtension(int nProcessorType)
{
    try {
        CDebugOut::Trace("Server::CreateServerAdminExtension START");
        LPCSTR machine = MachineName(nProcessorType);
        CString format, display;
        format.LoadString(IDS_ADMIN_EXTENSION_NAME);
        display.Format(format, machine);
        // Any failure code here is taken as "not installed" and leads on to the installation, so
        // an unreachable directory shows up only when the install call fails as well.
        HRESULT hr = HrAdminExtensionExists(m_strServer, SiteDN, kAdminExtensionName, machine);
        if (SUCCEEDED(hr)) {
            TraceHr("<Server::CreateServerAdminExtension> HrAdminExtensionExists returned <%x> for processor %s", hr,
                    machine);
            hr = HrRemoveAdminExtension(m_strServer, SiteDN, kAdminExtensionName, machine);
            TraceHr("<Server::CreateServerAdminExtension> HrRemoveAdminExtension returned <%x> for processor %s", hr,
                    machine);
            // With the old entry still in place the new one is not attempted; the caller gets the
            // removal's error.
            if (FAILED(hr)) return hr;
        } else {
            TraceHr("<Server::CreateServerAdminExtension> HrAdminExtensionExists returned <%x> uadminextension for %s "
                    "not installed",
                    hr, machine);
        }
        hr = HrInstallAdminExtension(m_strServer, SiteDN, display, kAdminExtensionName, kAdminExtensionVersionMS,
                                     kAdminExtensionVersionLS, kAdminExtensionDll, machine);
        if (FAILED(hr)) {
            TraceHr("<Server::CreateServerAdminExtension> HrInstallAdminExtension returned <%x> uadminextension for %s "
                    "not installed",
                    hr, machine);
            return hr;
        }
        CDebugOut::Trace("Server::CreateServerAdminExtension END");
        return S_OK;
    } catch (CException* e) {
        ReportException(e, __LINE__);
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
    }
    return E_FAIL;
}

// Creates the administration-service object below this server's entry by means of a one-row
// import. Failures and exceptions are traced but S_OK is returned regardless, so the result tells
// a caller nothing about whether the object was made.
HRESULT Server::AddServerAdminToDirectory()
{
    try {
        CDebugOut::Trace("Server::AddServerAdminToDirectory START");
        CString base, name, columns, values;
        // With a site of /o=Org/ou=Site and the server SRV1 the base point is
        // /o=Org/ou=Site/CN=Configuration/CN=Servers/CN=SRV1.
        base.Format("%s/CN=Configuration/CN=Servers/CN=%s", SiteDN.GetString(), m_strServer.GetString());
        name.LoadString(IDS_ADMIN_SERVICE_NAME);
        // A display name that no import field can carry, or a line that is too long, gives
        // E_INVALIDARG without a file being written or the directory being called.
        HRESULT hr = BuildServerAdminImport(name, columns, values) ? HrEDKImportObject(m_strServer, base, columns, values)
                                                                  : E_INVALIDARG;
        if (FAILED(hr)) TraceHr("<Server::AddServerAdminToDirectory> HrEDKImportObject returned <%x>", hr);
        CDebugOut::Trace("Server::AddServerAdminToDirectory END");
    } catch (CException* e) {
        ReportException(e, __LINE__);
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
    }
    return S_OK;
}

// Writes the column line and the value line to a temporary file, lets the directory import read
// it, and deletes it. The result starts as E_FAIL and turns to S_OK only after a complete write
// and an import that returned zero, so each early way out counts as a failure.
HRESULT Server::HrEDKImportObject(LPCSTR pszServer, LPCSTR pszBasePoint, LPCSTR pszColumns, LPCSTR pszValues)
{
    CDebugOut::Trace("Server::HrEDKImportObject START");
    HRESULT hr = E_FAIL;
    // Both buffers start zeroed; an empty file name later tells the clean-up that no temporary
    // file was made.
    char folder[MAX_PATH + 1] = {}, file[MAX_PATH + 1] = {};
    try {
        DWORD n = GetTempPathA(MAX_PATH, folder);
        // GetTempPathA returns the size it needs when the buffer is too small, so a value above
        // MAX_PATH means the folder text is not usable. With 0 as its number GetTempFileNameA
        // picks a free name and creates the empty file at once.
        if (n && n <= MAX_PATH && GetTempFileNameA(folder, "EXCH", 0, file)) {
            CString text = CString(pszColumns) + "\n" + pszValues;
            HANDLE h = CreateFileA(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            DWORD written = 0;
            // A short write counts as a failure too, so a truncated row is not imported.
            bool ok = h != INVALID_HANDLE_VALUE &&
                      WriteFile(h, text.GetString(), DWORD(text.GetLength()), &written, nullptr) &&
                      written == DWORD(text.GetLength());
            // Closed before the import starts: the handle was opened without sharing, and the
            // import could not open the file while it is held.
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
            if (ok) {
                BIMPORT_PARMSA p{};
                p.dwDAPISignature = DAPI_SIGNATURE;
                p.dwFlags = 0x01800F81;
                p.pszImportFile = file;
                p.pszDSAName = const_cast<LPSTR>(pszServer);
                p.pszBasePoint = const_cast<LPSTR>(pszBasePoint);
                // These three characters must match what BuildServerAdminImport and ImportField
                // use: tab between fields, the double quote around a field, and the percent sign
                // that ImportField refuses. Changing one here alone would make the rows split
                // differently.
                p.chColSep = '\t';
                p.chQuote = '"';
                p.chMVSep = '%';
                hr = BatchImportA(&p) == 0 ? S_OK : E_FAIL;
            }
        }
    } catch (CException* e) {
        ReportException(e, __LINE__);
        hr = E_FAIL;
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
        hr = E_FAIL;
    }
    // Placed after the try block so that the file goes away after success, failure and exception
    // alike.
    if (*file) DeleteFileA(file);
    CDebugOut::Trace("Server::HrEDKImportObject END");
    return hr;
}

// Copies one file to the share, overwriting one already there, and records it for the uninstaller.
// A source that does not exist is no failure: nothing is recorded and the result is TRUE, so files
// that a set-up lacks can stay in the caller's list.
BOOL Server::CopyAdminFile(LPCSTR pszSource, LPCSTR pszTarget, LPCSTR pszFolder)
{
    CDebugOut::Trace("Server::CopyAdminFile START");
    BOOL bOk = TRUE;
    try {
        CString target = pszTarget;
        // Takes what follows the last backslash as the name to show; without a backslash
        // ReverseFind gives -1, and Mid(0) keeps the whole text.
        CString name = target.Mid(target.ReverseFind('\\') + 1);
        CString format, text;
        format.LoadString(IDS_ADDIN_FILE_COPY);
        text.Format(format, m_strServer.GetString(), pszFolder, name.GetString());
        DoActionData(text);
        if (CopyFileA(pszSource, pszTarget, FALSE)) {
            CString key;
            // The counter moves only after a successful copy, so the numbered entries run on
            // without gaps and its last value is the total that CopyAddIns writes.
            key.Format(CVX_UNINST_FILE_N, ++m_nFileCount);
            WriteUninstallString(CVX_UNINST_FILES, key, pszTarget);
        } else if (GetFileAttributesA(pszSource) != INVALID_FILE_ATTRIBUTES) {
            // A file that is there but does not reach the share is a failure.
            CString s;
            s.Format("<Server::CopyAdminFile> CopyFile %s to %s failed <%lu>", pszSource, pszTarget, GetLastError());
            CDebugOut::Trace(s);
            bOk = FALSE;
        }
    } catch (CException* e) {
        ReportException(e, __LINE__);
        bOk = FALSE;
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
        bOk = FALSE;
    }
    CDebugOut::Trace("Server::CopyAdminFile END");
    return bOk;
}

// Copies the files in one folder that match the pattern, without going into subfolders. No match
// at all is a success; a file that fails makes the result FALSE but the remaining ones are still
// tried.
BOOL Server::CopyAdminFileWildcard(LPCSTR pszSourceFolder, LPCSTR pszTargetFolder, LPCSTR pszPattern)
{
    CDebugOut::Trace("Server::CopyAdminFileWildcard START");
    BOOL bOk = TRUE;
    WIN32_FIND_DATAA fd{};
    HANDLE h = FindFirstFileA(CString(pszSourceFolder) + "\\" + pszPattern, &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            // In a do-while loop continue jumps to the condition, so the search still moves on to
            // the next entry.
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            CString source = CString(pszSourceFolder) + "\\" + fd.cFileName;
            CString target = CString(pszTargetFolder) + "\\" + fd.cFileName;
            if (!CopyAdminFile(source, target, pszTargetFolder)) bOk = FALSE;
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    CDebugOut::Trace("Server::CopyAdminFileWildcard END");
    return bOk;
}

// Makes the two folders on the share, copies the list of files into the inner one and records both
// kinds. The directory count is taken in and given back so that numbering goes on from the
// caller's earlier entries: with 3 passed in, the folders become 4 and 5 and the caller gets 5. A
// null pointer starts at 0.
HRESULT Server::CopyAddIns(int* pnDirCount)
{
    try {
        CDebugOut::Trace("Server::CopyAddIns START");
        // CopyAdminFile numbers its entries from this member, which the cluster copy uses as well,
        // so it has to be reset before the first file.
        m_nFileCount = 0;
        int nDirs = pnDirCount ? *pnDirCount : 0;
        const CString a = "\\\\" + m_strServer + "\\Add-ins\\" + kAdminExtensionName;
        const CString t = a + "\\i386";
        // The outer folder must come first, as CreateDirectoryA makes only the last level of a
        // path.
        for (const CString& folder : {a, t}) {
            CreateDirectoryA(folder, nullptr);  // one there already is recorded all the same
            CString key;
            key.Format(CVX_UNINST_DIR_N, ++nDirs);
            WriteUninstallString(CVX_UNINST_DIRECTORIES, key, folder);
        }
        // Handed back before the copying, so the caller's count includes both folders even when a
        // file fails later.
        if (pnDirCount) *pnDirCount = nDirs;
        const CString s = Dir + "\\i386";
        CString v;
        GetLogAndQuarantineBinFolder(v);
        // The separator is added again when the paths are joined; trimming it here avoids a
        // doubled backslash.
        if (!v.IsEmpty() && v[v.GetLength() - 1] == '\\') v = v.Left(v.GetLength() - 1);
        // Each item points at one of the local folder strings above, so those must outlive the
        // list. A file covered by two items, as plimsett.exe is by its own name and by PLIM*.*, is
        // copied and counted twice.
        struct Item {
            const CString* folder;
            LPCSTR name;
            bool pattern;
        } items[] = {{&s, kAdminExtensionDll, false}, {&s, "SAD5*.*", true},       {&s, "SADM*.*", true},
                     {&s, "WENDO*.*", true},          {&s, "VARN*.*", true},       {&s, "CRVU*.*", true},
                     {&s, "Vantol5.dll", false},      {&s, "VNT5*.*", true},       {&s, "plimsett.exe", false},
                     {&s, "PLIM*.*", true},           {&s, "Imporra.dll", false},  {&v, "Orbenix.exe", false},
                     {&v, "ORBN*.*", true},           {&v, "Lustane.exe", false},  {&v, "LOGV*.*", true},
                     {&s, "zytcomn.dll", false}};
        BOOL bOk = TRUE;
        for (const Item& item : items) {
            // Without a folder the joined path would start at the root of the current drive, so
            // the items of an unknown folder are left out.
            if (item.folder->IsEmpty()) continue;
            BOOL b = item.pattern ? CopyAdminFileWildcard(*item.folder, t, item.name)
                                  : CopyAdminFile(*item.folder + "\\" + item.name, t + "\\" + item.name, t);
            // The copy has already run when the results are combined, so one failure does not stop
            // the later items.
            bOk = bOk && b;
        }
        // The totals are written even when some copies failed, so they agree with the entries
        // recorded so far; the failure is reported only in the return value.
        WriteUninstallInt(CVX_UNINST_FILES, CVX_UNINST_FILECOUNT, m_nFileCount);
        WriteUninstallInt(CVX_UNINST_DIRECTORIES, CVX_UNINST_DIRCOUNT, nDirs);
        CDebugOut::Trace("Server::CopyAddIns END");
        return bOk ? S_OK : E_FAIL;
    } catch (CException* e) {
        ReportException(e, __LINE__);
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
    }
    return E_FAIL;
}
