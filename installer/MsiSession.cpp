// Installer session access (see MsiSession.h). Divided into: property reads
// and writes, the tests on the set-up values, the trace line, the Binary
// table and its private folder, the set-up archive list.
#include "MsiSession.h"

#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "SetupNames.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

// Moves values between Windows Installer properties and the fields of theApp, and takes files out
// of the package's Binary table. The read routines fill theApp, the small tests answer mostly from
// those fields, and the set routines write some of them back, so the reads must come before the
// tests. LoadBinaryTable creates the private folder on first need and loads a library from it;
// FreeAndDeleteLibrary has to run before RemovePrivateBinaryFolder, which can remove only an empty
// folder. Failures are generally traced with TraceToInstaller and handed back as codes.
CString g_strServiceActionFlags;

namespace {

// ---- property reads and writes ----------------------------------------------

// A read into a buffer of a fixed size: a longer value fails with
// ERROR_MORE_DATA, as the callers expect.
UINT ReadFixed(MSIHANDLE hInstall, LPCSTR pszName, CString& strValue, DWORD cch)
{
    // The count in n includes the closing zero, so the longest value that fits has cch - 1
    // characters: with cch 256, 255 characters pass and 256 fail. The buffer holds one zero more
    // than the installer is told of. On failure strValue keeps its old content.
    std::vector<char> buf(cch + 1, '\0');
    DWORD n = cch;
    UINT r = MsiGetPropertyA(hInstall, pszName, buf.data(), &n);
    if (r == ERROR_SUCCESS) strValue = buf.data();
    return r;
}

// Looks at the first character only: "1" and "10" give TRUE, "0" and an empty text give FALSE.
BOOL FirstIsOne(const CString& s) { return !s.IsEmpty() && s[0] == '1'; }

// A string failure record of the Binary-table routines.
UINT BinaryFailure(LPCSTR pszText, UINT uCause, UINT uResult)
{
    CString s;
    // The cause is written in hexadecimal and the result in decimal. The result is handed back
    // unchanged, so a caller can trace and return in one statement.
    s.Format("%.256s - cause = %#x; returning = %d", pszText, uCause, uResult);
    TraceToInstaller(s);
    return uResult;
}

// Closes its handle when the scope ends, whichever return is taken. Handles declared as "db, view,
// rec" are closed in reverse order: the record, then the view, then the database they came from.
struct MsiHandle {
    MSIHANDLE h = 0;
    ~MsiHandle() { if (h) MsiCloseHandle(h); }
};

// Empty as long as no folder has been made. GetPrivateBinaryFolder sets it and
// RemovePrivateBinaryFolder empties it.
CString g_strPrivateFolder;

}  // namespace

// Reads a value of any length in at most two calls: cchInitial is a first guess, and the second
// call is made only when that was too small. strValue changes only on success. The traces give the
// codes and lengths, not the value itself.
UINT GetMsiProperty(MSIHANDLE hInstall, LPCSTR pszName, CString& strValue, DWORD cchInitial)
{
    CDebugOut::Trace("GetMsiProperty - START");
    DWORD n = cchInitial;
    std::vector<char> buf(n + 1, '\0');
    UINT r = MsiGetPropertyA(hInstall, pszName, buf.data(), &n);
    CString s;
    s.Format("GetMsiProperty - MsiGetProperty<1> returned %#x, %d", r, int(n));
    CDebugOut::Trace(s);
    if (r == ERROR_MORE_DATA) {
        // After ERROR_MORE_DATA n holds the value's length without the closing zero, so one is
        // added to the count passed in. A value of 300 characters read with cchInitial 256 sets n
        // to 300; the second call gets a buffer of 302 and a count of 301.
        buf.assign(n + 2, '\0');
        n = n + 1;
        r = MsiGetPropertyA(hInstall, pszName, buf.data(), &n);
        s.Format("GetMsiProperty - MsiGetProperty<2> returned %#x, %d", r, int(n));
        CDebugOut::Trace(s);
    }
    if (r == ERROR_SUCCESS) strValue = buf.data();
    CDebugOut::Trace("GetMsiProperty - END");
    return r;
}

// Stops at the first failure: the fields set before it are already new, those after it keep their
// former values. Product name, product state, interface level and temporary folder must not be
// empty. The others may be, because the installer reports an undefined property as an empty text
// with success.
UINT GetBaseProperties(MSIHANDLE hInstall)
{
    UINT r = ERROR_SUCCESS;
    CString v;
    auto read = [&](LPCSTR name) {
        // Emptied first, because a failed ReadFixed leaves its target alone and the text of the
        // property before would remain.
        v.Empty();
        r = ReadFixed(hInstall, name, v, kPropertyChars);
        return r == ERROR_SUCCESS;
    };
    auto fail = [&](UINT code) {
        CString s;
        s.Format("GetBaseProperties Error=%d", code);
        TraceToInstaller(s);
        return code;
    };
    if (!read(CVX_PROP_PRODUCTNAME)) return fail(r);
    // The read succeeded here, so r is 0 and would tell the caller that all is well;
    // kActionFailure is returned instead.
    if (v.IsEmpty()) return fail(kActionFailure);
    theApp.m_strProductName = v;
    if (!read(CVX_PROP_PRODUCTSTATE)) return fail(r);
    if (v.IsEmpty()) return fail(kActionFailure);
    // atoi gives 0 for a text that does not begin with a number, so such a value is stored as
    // state 0 and not reported.
    theApp.m_nProductState = atoi(v);
    if (!read(CVX_PROP_UILEVEL)) return fail(r);
    if (v.IsEmpty()) return fail(kActionFailure);
    theApp.m_nUILevel = atoi(v);
    if (!read(CVX_PROP_TEMPFOLDER)) return fail(r);
    if (v.IsEmpty()) return fail(kActionFailure);
    theApp.m_strTempFolder = StripTrailingBackslash(v);
    if (!read(CVX_PROP_INSTALLDIR)) return fail(r);
    theApp.m_strInstallDir = StripTrailingBackslash(v);
    if (!read(CVX_PROP_CLUSTERFILES)) return fail(r);
    theApp.m_strClusterFilesLocation = StripTrailingBackslash(v);
    if (!read(CVX_PROP_REMOVE)) return fail(r);
    theApp.m_strRemove = v;
    if (!read(CVX_PROP_PRESELECTED)) return fail(r);
    theApp.m_bPreselected = FirstIsOne(v);
    if (!read(CVX_PROP_INSTALLED)) return fail(r);
    theApp.m_bInstalled = FirstIsOne(v);
    CDebugOut::Trace("Reading IGNORECHECKEXCHVERSION");
    if (!read(CVX_PROP_IGNORECHECK)) return fail(r);
    theApp.m_strIgnoreCheckExchVersion = v;
    CDebugOut::Trace("Reading CVXCONFIGFILE");
    if (!read(CVX_PROP_CONFIGFILE)) return fail(r);
    v.TrimLeft();
    v.TrimRight();
    theApp.m_strConfigFile = v;
    return ERROR_SUCCESS;
}

namespace {

// A set-up archive's name is a file name of the set-up folder: no folder
// part, no drive, no "." or "..".
bool IsPlainFileName(const CString& name)
{
    // FindOneOf gives -1 when none of the three characters occurs. "set1.cvx" passes;
    // "sub\set1.cvx" and "C:set1.cvx" do not. An empty name passes too, so a current archive that
    // is not chosen yet is accepted.
    return name.FindOneOf("\\/:") < 0 && name != "." && name != "..";
}

// Every name of the ";"-separated list is plain.
bool AreAllPlainFileNames(const CString& list)
{
    // For "a.cvx;b.cvx;" (12 characters) the entries are found at 0 to 5 and 6 to 11. The last
    // pass starts at 12, finds no separator and no text, and ends the loop. Empty entries, as in
    // "a.cvx;;b.cvx", are skipped and do not make the list invalid.
    int start = 0;
    while (start <= list.GetLength()) {
        int end = list.Find(';', start);
        if (end < 0) end = list.GetLength();
        if (end > start && !IsPlainFileName(list.Mid(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

UINT GetCVXProperties(MSIHANDLE hInstall)
{
    struct Step {
        LPCSTR trace;
        LPCSTR name;
        CString* value;
    } steps[] = {
        {nullptr, CVX_PROP_CONFIGFILES, &theApp.m_strConfigFiles},
        {nullptr, CVX_PROP_CURCONFIGFILE, &theApp.m_strCurConfigFile},
        {"Reading logpipe account", CVX_PROP_SERVICE_USER, &theApp.m_strServiceUser},
        {"Reading logpipe account role", CVX_PROP_SERVICE_USER_ROLE, &theApp.m_strServiceUserRole},
        {"Reading logpipe password", CVX_PROP_SERVICE_PASSWORD, &theApp.m_strServicePassword},
        {"Reading g_szIgnoreCheckExchVersion", CVX_PROP_IGNORECHECK, &theApp.m_strIgnoreCheckExchVersion},
    };
    for (const Step& s : steps) {
        // The trace is a fixed text that says which value comes next; the value, which may be the
        // password, is not traced.
        if (s.trace) CDebugOut::Trace(s.trace);
        // Reads straight into the field of theApp, so a failure in a later step leaves the earlier
        // fields already replaced.
        UINT r = ReadFixed(hInstall, s.name, *s.value, kPropertyChars);
        if (r != ERROR_SUCCESS) {
            CString t;
            t.Format("GetCVXProperties Error=%d", r);
            TraceToInstaller(t);
            return r;
        }
    }
    // Checked after the loop, when both fields are filled. They keep the rejected names, so a
    // caller must stop on ERROR_INVALID_NAME and not go on to DeleteConfigFiles, which joins the
    // listed names to the temporary folder.
    if (!IsPlainFileName(theApp.m_strCurConfigFile) || !AreAllPlainFileNames(theApp.m_strConfigFiles)) {
        TraceToInstaller("GetCVXProperties: a set-up archive name is not a file name of the set-up folder");
        return ERROR_INVALID_NAME;
    }
    return ERROR_SUCCESS;
}

// Reads the account and password only, without the role and the archive names that
// GetCVXProperties also takes. The password is not read when the account could not be.
UINT GetSERVICEACCOUNTProperties(MSIHANDLE hInstall)
{
    CDebugOut::Trace("Reading logpipe account");
    UINT r = ReadFixed(hInstall, CVX_PROP_SERVICE_USER, theApp.m_strServiceUser, kPropertyChars);
    if (r == ERROR_SUCCESS) {
        CDebugOut::Trace("Reading logpipe password");
        r = ReadFixed(hInstall, CVX_PROP_SERVICE_PASSWORD, theApp.m_strServicePassword, kPropertyChars);
    }
    if (r != ERROR_SUCCESS) {
        CString t;
        t.Format("GetSERVICEACCOUNTProperties Error=%d", r);
        TraceToInstaller(t);
    }
    return r;
}

// Writes as a chain: once r is not ERROR_SUCCESS, the remaining properties are left as they were,
// and the one trace at the end gives the code of the write that failed.
UINT SetCVXProperties(MSIHANDLE hInstall)
{
    UINT r = MsiSetPropertyA(hInstall, CVX_PROP_CURCONFIGFILE, theApp.m_strCurConfigFile);
    if (r == ERROR_SUCCESS) r = MsiSetPropertyA(hInstall, CVX_PROP_CONFIGFILES, theApp.m_strConfigFiles);
    // With no account in theApp, the account, role and password properties are not touched, so
    // values given to the installer from elsewhere are not overwritten with empty texts.
    if (r == ERROR_SUCCESS && !theApp.m_strServiceUser.IsEmpty()) {
        CDebugOut::Trace("Writing logpipe account");
        r = MsiSetPropertyA(hInstall, CVX_PROP_SERVICE_USER, theApp.m_strServiceUser);
        if (r == ERROR_SUCCESS) {
            CDebugOut::Trace("Writing logpipe account role");
            r = MsiSetPropertyA(hInstall, CVX_PROP_SERVICE_USER_ROLE, theApp.m_strServiceUserRole);
        }
        // An empty password is not written either; the property then keeps what it had, even
        // though the account was just set.
        if (r == ERROR_SUCCESS && !theApp.m_strServicePassword.IsEmpty()) {
            CDebugOut::Trace("Writing logpipe password");
            r = MsiSetPropertyA(hInstall, CVX_PROP_SERVICE_PASSWORD, theApp.m_strServicePassword);
        }
    }
    if (r == ERROR_SUCCESS) r = MsiSetPropertyA(hInstall, CVX_PROP_PASSIVENODE, theApp.m_strPassiveNode);
    if (r != ERROR_SUCCESS) {
        CString t;
        t.Format("SetCVXProperties Error=%d", r);
        TraceToInstaller(t);
    }
    return r;
}

UINT SetServiceActionProperties()
{
    // Nothing to hand over counts as success, and the property is not cleared.
    if (g_strServiceActionFlags.IsEmpty()) return ERROR_SUCCESS;
    UINT r = MsiSetPropertyA(theApp.m_hInstall, CVX_PROP_SERVICEACTIONFLAGS, g_strServiceActionFlags);
    if (r != ERROR_SUCCESS) {
        CString t;
        t.Format("SetServiceActionProperties Error=%d", r);
        TraceToInstaller(t);
    }
    return r;
}

UINT GetServiceActionProperties()
{
    CString v;
    // Goes through a local text so that the shared flags change only after a successful read. A
    // property that was not set reads as empty with success and therefore empties the flags.
    UINT r = ReadFixed(theApp.m_hInstall, CVX_PROP_SERVICEACTIONFLAGS, v, kPropertyChars);
    if (r == ERROR_SUCCESS) {
        g_strServiceActionFlags = v;
    } else {
        CString t;
        t.Format("GetServiceActionProperties Error=%d", r);
        TraceToInstaller(t);
    }
    return r;
}

// ---- tests on the set-up values ---------------------------------------------

BOOL IsUILevelNone() { return theApp.m_nUILevel == 2; }
BOOL IsUIShown() { return theApp.m_nUILevel >= 3; }
// The two values come from different routines: the state from GetBaseProperties, the archive name
// from GetCVXProperties. Until both have run, the answer says nothing about the machine.
BOOL IsInstalled() { return theApp.m_nProductState == 5 && !theApp.m_strCurConfigFile.IsEmpty(); }
BOOL IsRemoving() { return !theApp.m_strRemove.IsEmpty(); }
// "ALL" must be the whole value, in capitals; a list of features matches when "CVX_CORE" occurs
// anywhere in it, as in "CVX_DOCS,CVX_CORE".
BOOL IsCoreRemoved() { return theApp.m_strRemove == "ALL" || theApp.m_strRemove.Find("CVX_CORE") >= 0; }
BOOL IsPreselected() { return theApp.m_bPreselected; }
BOOL IsInstalledPropertySet() { return theApp.m_bInstalled; }

BOOL IsUpgradeRemoval()
{
    CString v;
    // The product code is read only when something is being removed. A failed read counts as no
    // upgrade, so the removal is then treated as an ordinary one.
    if (!IsRemoving() || ReadFixed(theApp.m_hInstall, "UPGRADINGPRODUCTCODE", v, kPropertyChars) != ERROR_SUCCESS ||
        v.IsEmpty())
        return FALSE;
    TraceToInstallerF("The product is removed for the upgrade to %s.", v.GetString());
    return TRUE;
}

BOOL IsPatching()
{
    CString v;
    if (ReadFixed(theApp.m_hInstall, CVX_PROP_PATCH, v, kPropertyChars) != ERROR_SUCCESS || v.IsEmpty()) return FALSE;
    TraceToInstaller("The product is being patched.");
    return TRUE;
}

// ---- the trace line ---------------------------------------------------------

void SendInstallerText(MSIHANDLE hInstall, INSTALLMESSAGE eType, LPCSTR pszText)
{
    // Without a session there is no log to write to; TraceToInstaller relies on this and may pass
    // 0.
    if (!hInstall) return;
    MSIHANDLE hRec = MsiCreateRecord(1);
    if (!hRec) return;
    MsiRecordSetStringA(hRec, 0, "[1]");
    MsiRecordSetStringA(hRec, 1, pszText ? pszText : "");
    MsiProcessMessage(hInstall, eType, hRec);
    MsiCloseHandle(hRec);
}

void TraceToInstaller(LPCSTR pszText, MSIHANDLE hInstall)
{
    CDebugOut::Trace(pszText ? pszText : "");
    SendInstallerText(hInstall, INSTALLMESSAGE_INFO, pszText);
}

void TraceToInstaller(LPCSTR pszText) { TraceToInstaller(pszText, theApp.m_hInstall); }

void TraceToInstallerF(LPCSTR pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    CString s;
    // The finished text is passed on as plain text and not as a format again, so a percent sign
    // inside an inserted value does no harm. The arguments are not type-checked: a CString has to
    // be given with GetString().
    s.FormatV(pszFormat, args);
    va_end(args);
    TraceToInstaller(s);
}

// ---- the Binary table --------------------------------------------------------

CString GetPrivateBinaryFolder()
{
    // The folder is made once and then shared by the libraries loaded until
    // RemovePrivateBinaryFolder is called.
    if (!g_strPrivateFolder.IsEmpty()) return g_strPrivateFolder;
    // A folder that did not exist before this run: nothing can have been
    // put there beside the libraries this run writes and loads.
    DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
    for (int i = 0; i < 1000; ++i) {
        CString s;
        // The name uses the low 16 bits and wraps round: a seed ending in FFFF tries ZYTFFFF.tmp,
        // then ZYT0000.tmp, then ZYT0001.tmp.
        s.Format("%s\\ZYT%04X.tmp", theApp.m_strTempFolder.GetString(), unsigned((seed + DWORD(i)) & 0xFFFF));
        if (CreateDirectoryA(s, nullptr)) {
            g_strPrivateFolder = s;
            return s;
        }
        // Only a name already taken is worth another try. Another error, such as a missing
        // temporary folder, would meet the next names as well.
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return CString();
}

void RemovePrivateBinaryFolder()
{
    if (g_strPrivateFolder.IsEmpty()) return;
    // Fails without a trace while a file is still inside. The name is forgotten all the same, so
    // the next LoadBinaryTable makes a new folder.
    RemoveDirectoryA(g_strPrivateFolder);
    g_strPrivateFolder.Empty();
}

UINT LoadBinaryTable(MSIHANDLE hInstall, LPCSTR pszRow, HMODULE* phModule, LPCSTR pszFileName)
{
    CString strQuery;
    // The order of the columns fixes the field numbers used below: 1 is the name, 2 the data.
    strQuery.Format("SELECT `Name`,`Data` FROM `Binary` WHERE `Name`='%s'", pszRow);
    CString t;
    t.Format("LoadBinaryTable - Query: %s, will use name %s, ", strQuery.GetString(),
             pszFileName ? pszFileName : "<not provided>");
    CDebugOut::Trace(t);
    auto fail = [](UINT r) {
        CString s;
        s.Format("LoadBinaryTable Error=%d", r);
        TraceToInstaller(s);
        return r;
    };

    MsiHandle db, view, rec;
    db.h = MsiGetActiveDatabase(hInstall);
    if (!db.h) return fail(ERROR_INVALID_HANDLE_STATE);
    UINT r = MsiDatabaseOpenViewA(db.h, strQuery, &view.h);
    if (r != ERROR_SUCCESS) return fail(r);
    r = MsiViewExecute(view.h, 0);
    if (r != ERROR_SUCCESS) return fail(r);
    r = MsiViewFetch(view.h, &rec.h);
    // ERROR_NO_MORE_ITEMS is let through: the record handle is then still 0, the field count
    // becomes 0, and the missing row is reported as ERROR_INVALID_TABLE.
    if (r != ERROR_SUCCESS && r != ERROR_NO_MORE_ITEMS) return BinaryFailure("MsiViewFetch failed", r, r);
    UINT nFields = rec.h ? MsiRecordGetFieldCount(rec.h) : 0;
    t.Format("LoadBinaryTable - nFields = %d", nFields);
    CDebugOut::Trace(t);
    if (nFields != 2) return fail(ERROR_INVALID_TABLE);

    DWORD cb = MsiRecordDataSize(rec.h, 1);
    t.Format("LoadBinaryTable - dwSize<1> = %d", int(cb));
    CDebugOut::Trace(t);
    if (!cb) return BinaryFailure("MsiRecordDataSize<1> failed", 0, ERROR_INVALID_FIELD);
    // The data size of a text does not count its closing zero, while the count for
    // MsiRecordGetStringA does; hence one more for both.
    std::vector<char> name(cb + 1, '\0');
    DWORD n = cb + 1;
    r = MsiRecordGetStringA(rec.h, 1, name.data(), &n);
    if (r != ERROR_SUCCESS) return fail(r);
    t.Format("LoadBinaryTable - lpszStreamName = %s", name.data());
    CDebugOut::Trace(t);
    if (strcmp(name.data(), pszRow) != 0) return BinaryFailure("_tcscmp failed", 0, ERROR_INVALID_FIELD);

    cb = MsiRecordDataSize(rec.h, 2);
    t.Format("LoadBinaryTable - dwSize<2> = %d", int(cb));
    CDebugOut::Trace(t);
    if (!cb) return BinaryFailure("MsiRecordDataSize<2> failed", 0, ERROR_INVALID_FIELD);
    std::vector<char> data(cb);
    n = cb;
    // The whole stream is read in one call, and n becomes the number of bytes really delivered.
    // From here on n, not cb, is the length to use.
    r = MsiRecordReadStream(rec.h, 2, data.data(), &n);
    if (r != ERROR_SUCCESS) return BinaryFailure("MsiRecordReadStream failed", r, r);
    // The data has no closing zero, so the trace shows just the bytes before the first zero byte,
    // limited by the "%.*s" length. A library beginning 4D 5A 90 00 gives lead = 3.
    size_t lead = 0;
    while (lead < n && data[lead]) ++lead;
    t.Format("LoadBinaryTable - lpszStreamBuf = %.*s, dwSize = %d", int(lead), data.data(), int(n));
    CDebugOut::Trace(t);

    CString strFolder = GetPrivateBinaryFolder();
    if (strFolder.IsEmpty()) return BinaryFailure("CreateDirectory failed", GetLastError(), kActionFailure);
    CString strFile;
    if (pszFileName) {
        strFile.Format("%s\\%s", strFolder.GetString(), pszFileName);
    } else {
        char buf[MAX_PATH];
        // With 0 as the number, GetTempFileNameA also creates the file, empty. CREATE_ALWAYS below
        // overwrites it, as it does an earlier file of the same given name.
        if (!GetTempFileNameA(strFolder, "ZYT", 0, buf))
            return BinaryFailure("GetTempFileName failed", GetLastError(), kActionFailure);
        strFile = buf;
    }
    t.Format("LoadBinaryTable - g_szTempDir = %s, szTempFile = %s", theApp.m_strTempFolder.GetString(),
             strFile.GetString());
    CDebugOut::Trace(t);

    HANDLE hFile = CreateFileA(strFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) return fail(kActionFailure);
    DWORD written = 0;
    BOOL ok = WriteFile(hFile, data.data(), n, &written, nullptr) && written == n;
    // CloseHandle stands first so that it runs even when the write failed. The file was opened
    // without sharing and must be closed before the library can be loaded from it.
    ok = CloseHandle(hFile) && ok;
    if (!ok) return fail(kActionFailure);

    // By its full path: never a library of the same name found elsewhere.
    HMODULE h = LoadLibraryExA(strFile, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    // *phModule is set only after a successful load. The caller then owns the module and gives it
    // back with FreeAndDeleteLibrary, which also deletes the file.
    if (!h) return BinaryFailure("LoadLibrary failed", GetLastError(), kActionFailure);
    *phModule = h;
    return ERROR_SUCCESS;
}

UINT ExtractFileFromBinaryTable(MSIHANDLE hInstall, LPCSTR pszRow, LPCSTR pszFile)
{
    // Both names are checked before they reach the "%s" formats below, which cannot take a null
    // pointer.
    if (!pszRow) return BinaryFailure("BinaryName is NULL", 0, ERROR_INVALID_PARAMETER);
    if (!pszFile) return BinaryFailure("FileName is NULL", 0, ERROR_INVALID_PARAMETER);
    CString t;
    t.Format("ExtractFileFromBinaryTable - START\n- BinaryName = %s\n- FileName = %s", pszRow, pszFile);
    CDebugOut::Trace(t);
    CString strQuery;
    strQuery.Format("SELECT `Name`,`Data` FROM `Binary` WHERE `Name`='%s'", pszRow);
    t.Format("ExtractFileFromBinaryTable - Query: %s, will use name %s, ", strQuery.GetString(), pszFile);
    CDebugOut::Trace(t);

    MsiHandle db, view, rec;
    db.h = MsiGetActiveDatabase(hInstall);
    if (!db.h) return BinaryFailure("MsiGetActiveDatabase failed", 0, ERROR_INVALID_HANDLE_STATE);
    UINT r = MsiDatabaseOpenViewA(db.h, strQuery, &view.h);
    if (r != ERROR_SUCCESS) return BinaryFailure("MsiDatabaseOpenView failed", r, r);
    r = MsiViewExecute(view.h, 0);
    if (r != ERROR_SUCCESS) return BinaryFailure("MsiViewExecute failed", r, r);
    r = MsiViewFetch(view.h, &rec.h);
    if (r != ERROR_SUCCESS && r != ERROR_NO_MORE_ITEMS) return BinaryFailure("MsiViewFetch failed", r, r);
    if (!rec.h) return BinaryFailure("MsiViewFetch failed", r, ERROR_INVALID_TABLE);

    // Opened only after the row has been found, so a missing row leaves an existing file
    // untouched. With the row found, an existing file is overwritten.
    HANDLE hFile = CreateFileA(pszFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        t.Format("A file exception occurred: %.100s", pszFile);
        TraceToInstaller(t);
        return kActionFailure;
    }
    std::vector<char> piece(4096);
    for (;;) {
        // Set again in each pass, because the call replaces n with the number of bytes it
        // delivered.
        DWORD n = DWORD(piece.size());
        r = MsiRecordReadStream(rec.h, 2, piece.data(), &n);
        if (r != ERROR_SUCCESS) {
            CloseHandle(hFile);
            return BinaryFailure("MsiRecordReadStream failed", r, r);
        }
        DWORD written = 0;
        if (n && (!WriteFile(hFile, piece.data(), n, &written, nullptr) || written != n)) {
            CloseHandle(hFile);
            t.Format("A file exception occurred: %.100s", pszFile);
            TraceToInstaller(t);
            return kActionFailure;
        }
        // A piece that is not full is the end of the stream. 10000 bytes come as 4096, 4096 and
        // 1808; 8192 bytes come as 4096, 4096 and an empty piece, for which nothing is written.
        if (n < piece.size()) break;
    }
    CloseHandle(hFile);
    return r;
}

UINT FreeAndDeleteLibrary(HMODULE hModule)
{
    char path[MAX_PATH + 1] = {};
    // The path has to be asked for before FreeLibrary: afterwards the handle may no longer name a
    // module.
    GetModuleFileNameA(hModule, path, MAX_PATH);
    if (!FreeLibrary(hModule)) {
        TraceToInstallerF("FreeAndDeleteLibrary Failed to free library Error=%d", int(GetLastError()));
        return kActionFailure;
    }
    // Gone at once where nothing holds it; else at the next restart.
    if (DeleteFileA(path)) return ERROR_SUCCESS;
    char tmp[MAX_PATH];
    // GetTempFileNameA has already created the target, so the move must be allowed to replace it.
    // The move takes a file still in use out of the private folder, which can then be removed.
    if (!GetTempFileNameA(theApp.m_strTempFolder, "ZYT", 0, tmp) || !MoveFileExA(path, tmp, MOVEFILE_REPLACE_EXISTING)) {
        TraceToInstallerF("FreeAndDeleteLibrary Failed to rename file %s Error=%d", path, int(GetLastError()));
        return kActionFailure;
    }
    // A null target with this flag means deletion at the restart. Success is returned although the
    // file exists until then.
    if (!MoveFileExA(tmp, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        TraceToInstallerF("FreeAndDeleteLibrary Failed to delete file %s Error=%d", tmp, int(GetLastError()));
        return kActionFailure;
    }
    return ERROR_SUCCESS;
}

// ---- the set-up archive list -------------------------------------------------

void AddConfigFileToList(LPCSTR pszName)
{
    // A whole entry, not a part of another name ("a.cvx" in "ba.cvx;").
    CString strAll = ";" + theApp.m_strConfigFiles;
    // With the list "ba.cvx;" the search runs in ";ba.cvx;" for ";a.cvx;", finds nothing, and the
    // list becomes "ba.cvx;a.cvx;". The comparison is case-sensitive, so "A.cvx" would be added as
    // well.
    CString strEntry;
    strEntry.Format(";%s;", pszName);
    if (strAll.Find(strEntry) >= 0) return;
    theApp.m_strConfigFiles += pszName;
    // Each added entry ends with the separator; the search above depends on it to recognise the
    // last name.
    theApp.m_strConfigFiles += ";";
}

// Adds to the end of the caller's list without emptying it first. Empty entries are left out, and
// the final ";" gives no extra one.
void GetConfigFileList(CStringList& list)
{
    const CString& all = theApp.m_strConfigFiles;
    int start = 0;
    while (start <= all.GetLength()) {
        int end = all.Find(';', start);
        if (end < 0) end = all.GetLength();
        if (end > start) list.AddTail(all.Mid(start, end - start));
        start = end + 1;
    }
}

// Deletes the listed archives from the temporary folder. A file that is missing or held is passed
// over, and the list in theApp stays as it is.
void DeleteConfigFiles()
{
    CStringList list;
    GetConfigFileList(list);
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        CString s;
        s.Format("%s\\%s", theApp.m_strTempFolder.GetString(), list.GetNext(pos).GetString());
        DeleteFileA(s);
    }
}

// Changes the caller's text itself and returns it for use in an assignment. One backslash at most
// is taken off: "C:\Temp\" becomes "C:\Temp", ready for the "%s\%s" formats that put their own in
// between.
CString& StripTrailingBackslash(CString& strText)
{
    int n = strText.GetLength();
    if (n && strText[n - 1] == '\\') strText = strText.Left(n - 1);
    return strText;
}
