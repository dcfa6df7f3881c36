// The product's two MAPI forms installed into the organisation forms
// library: the configuration file for the server's language is completed in
// place (the form files' folder, locale, version) and handed to the form
// manager. The file is the application's profile file while it is written.
// Installer thread only.
#include "AVSess.h"
#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "LanguageResource.h"
#include "MsiSession.h"
#include "ServerSteps.h"
#include "SetupServer.h"
#include "StepsResource.h"

#include <cvxmfc/ExceptionReport.h>

#include <mapiform.h>
#include <mapiutil.h>

#include <vector>

namespace {

constexpr char kModule[] = "Forms";
constexpr HFRMREG kFormsEnterprise = 4;  // HFRMREG_ENTERPRISE: the organisation forms library

// The format must hold exactly one placeholder for an unsigned value. With "<%#x>", E_FAIL is
// traced as <0x80004005> and S_OK as <0>.
void TraceHr(LPCSTR pszFormat, HRESULT hr)
{
    CString s;
    s.Format(pszFormat, unsigned(hr));
    CDebugOut::Trace(s);
}

// The application's profile file for the life of the object.
class ProfileFile {
public:
    // The old profile name is taken over before the body runs, so the destructor can put it back
    // even when an exception leaves the scope.
    explicit ProfileFile(const CString& strPath) : m_strPath(strPath), m_pszOld(theApp.m_pszProfileName)
    {
        // The application only borrows this pointer into m_strPath. The string must therefore not
        // change while the object lives, and the destructor must restore the old pointer before
        // the string is freed.
        theApp.m_pszProfileName = m_strPath;
    }
    ~ProfileFile() { theApp.m_pszProfileName = m_pszOld; }
    // A copy would put the old name back as soon as it went away, while the first object's scope
    // still relied on the new one.
    ProfileFile(const ProfileFile&) = delete;
    ProfileFile& operator=(const ProfileFile&) = delete;

private:
    CString m_strPath;
    LPCSTR m_pszOld;
};

// A form file's entry with "<DIR>" gets the install folder's form files
// folder in front of what follows "<DIR>"; TRUE when it was rewritten.
BOOL CompleteFormFile(LPCSTR pszKey, const CString& strFormsFolder, CString& strValue)
{
    strValue = theApp.GetProfileString("Platform.NTx86", pszKey, "");
    int at = strValue.Find("<DIR>");
    // Without the marker the entry stays as it is and strValue holds what was read, which may be
    // empty. This is also the case on a second run, because the first one replaced the marker.
    if (at < 0) return FALSE;
    // The 5 is the length of "<DIR>". Text before the marker is dropped and no separator is added,
    // so the entry must bring its own: with C:\App\Forms\i386 as the folder, "<DIR>\a.msg" becomes
    // C:\App\Forms\i386\a.msg.
    strValue = strFormsFolder + strValue.Mid(at + 5);
    theApp.WriteProfileString("Platform.NTx86", pszKey, strValue);
    return TRUE;
}

// Shared body of the two form steps: it picks the language's description file, installs it and
// turns any exception into E_FAIL. pszName chooses the trace texts and is compared by content,
// since one side is a CString. S_FALSE from FormInstall is passed on without a failure trace.
HRESULT FormInstallCaller(Server& server, LPCSTR pszBaseFile, LCID lcid, LPCSTR pszName)
{
    try {
        CString s;
        s.Format(pszName == CString("AVFormInstall") ? "Server::AVFormInstall() START" : "Server::AVSumFormInstall START");
        CDebugOut::Trace(s);
        CString file;
        server.GetLanguageFormFile(pszBaseFile, file);
        HRESULT hr = server.FormInstall(file, lcid);
        if (FAILED(hr)) {
            s.Format("Server::%s - AVFormInstall failed <%#x>", pszName, unsigned(hr));
            CDebugOut::Trace(s);
        }
        CDebugOut::Trace(pszName == CString("AVFormInstall") ? "Server::AVFormInstall() END"
                                                             : "Server::AVSumFormInstall END");
        return hr;
    } catch (CException* e) {
        CDebugOut::Trace(CvxExceptionReport(e, kModule, __LINE__));
        e->Delete();
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
    }
    return E_FAIL;
}

}  // namespace

// Succeeds as soon as the fixed version block can be read; the two DWORDs come from there and
// either pointer may be null. strVersion is filled only from the string table for US English with
// code page 1200 (040904B0). A file without that table still gives S_OK and leaves strVersion
// untouched, so callers must test the string itself.
HRESULT GetFileVersion(LPCSTR pszPath, CString& strVersion, DWORD* pdwLow, DWORD* pdwHigh)
{
    DWORD handle = 0, cb = GetFileVersionInfoSizeA(pszPath, &handle);
    if (!cb) return E_FAIL;
    std::vector<BYTE> buf(cb);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    if (!GetFileVersionInfoA(pszPath, 0, cb, buf.data()) ||
        !VerQueryValueA(buf.data(), "\\", reinterpret_cast<void**>(&fixed), &len) || !fixed || len < sizeof *fixed)
        return E_FAIL;
    if (pdwLow) *pdwLow = fixed->dwFileVersionLS;
    if (pdwHigh) *pdwHigh = fixed->dwFileVersionMS;
    LPSTR text = nullptr;
    // The text points into buf and is copied out before buf goes. strnlen keeps the copy within
    // the length reported and stops at the terminator.
    if (VerQueryValueA(buf.data(), "\\StringFileInfo\\040904B0\\FileVersion", reinterpret_cast<void**>(&text), &len) &&
        text && len)
        strVersion = CString(text, int(strnlen(text, len)));
    return S_OK;
}

HRESULT Server::AVFormInstall(LCID lcid) { return FormInstallCaller(*this, kReportFormFile, lcid, "AVFormInstall"); }

HRESULT Server::AVSumFormInstall(LCID lcid)
{
    return FormInstallCaller(*this, kSummaryFormFile, lcid, "AVSumFormInstall");
}

int Server::GetLanguageFormFile(const CString& strBaseFile, CString& strFile)
{
    // The name is the first four characters of the base file, the language as four hex digits, and
    // ".cfg". For Austrian German (0c07) the order is 0c07, 0007, 0407, 0000 and at last 0409, US
    // English; the first file that exists wins.
    LANGID lang = GetModuleUILanguage(strBaseFile);
    const LANGID primary = PRIMARYLANGID(lang);
    const LANGID candidates[] = {lang, primary, MAKELANGID(primary, SUBLANG_DEFAULT), 0, 1033};
    CString folder = Dir;
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != '\\') folder += "\\";
    for (LANGID candidate : candidates) {
        CString name;
        name.Format("%s%04x.cfg", strBaseFile.Left(4).GetString(), unsigned(candidate));
        if (FileExists(folder + name)) {
            strFile = name;
            return 0;
        }
    }
    // No candidate exists, so the base name is handed back unchecked. The result is 0 here too;
    // FormInstall is the one that tests whether the file is there.
    strFile = strBaseFile;
    return 0;
}

HRESULT Server::FormInstall(const CString& strFile, LCID lcid)
{
    CDebugOut::Trace("Server::FormInstall() START");
    HRESULT hr = S_OK;
    try {
        AVSess sess(m_strServer);
        LPMAPISESSION pSession = nullptr;
        hr = sess.hrCreate(&pSession);
        if (FAILED(hr)) {
            TraceHr("<Server::FormInstall> hrCreate on AVSess failed <%#x>", hr);
            return hr;
        }
        TraceHr("<Server::FormInstall> CreateSession returned<%#x>", hr);
        CString folder = Dir;
        if (!folder.IsEmpty() && folder[folder.GetLength() - 1] == '\\') folder = folder.Left(folder.GetLength() - 1);
        const CString path = folder + "\\" + strFile;
        // The form's description file comes with the installed files; the
        // profile calls below would create a missing one, which then no
        // removal knows of.
        if (!FileExists(path)) {
            CString s;
            s.Format("<Server::FormInstall> no form description %s: the form is not installed", path.GetString());
            CDebugOut::Trace(s);
            pSession->Logoff(0, 0, 0);
            pSession->Release();
            // S_FALSE passes a FAILED test as success, so a caller that must know whether the form
            // was installed has to compare with S_OK.
            return S_FALSE;
        }
        LPMAPIFORMMGR pMgr = nullptr;
        LPMAPIFORMCONTAINER pContainer = nullptr;
        LPMAPIFORMINFO pInfo = nullptr;
        {
            // The profile calls below work on the form's description file until this block ends.
            // All entries have to be completed before InstallForm is given the same path.
            ProfileFile profile(path);
            const CString formsFolder = folder + "\\Forms\\i386";
            CString file1, file2, version;
            if (!CompleteFormFile("file1", formsFolder, file1)) file1 = theApp.GetProfileString("Platform.NTx86", "file1", "");
            DWORD lo = 0, hi = 0;
            // A failed read leaves version empty, and the file's own "Version" entry is then not
            // overwritten further down.
            if (!file1.IsEmpty()) GetFileVersion(file1, version, &lo, &hi);
            CompleteFormFile("file2", formsFolder, file2);
            char abbrev[201] = {};
            // Gives the three-letter Windows language name, such as ENU for 1033 or DEU for 1031.
            // The buffer starts zeroed, so an unknown locale writes an empty entry.
            GetLocaleInfoA(lcid, LOCALE_SABBREVLANGNAME, abbrev, 200);
            theApp.WriteProfileString("Description", "Locale", abbrev);
            if (!version.IsEmpty()) theApp.WriteProfileString("Description", "Version", version);

            hr = MAPIOpenFormMgr(pSession, &pMgr);
            if (FAILED(hr)) {
                TraceHr("<Server::FormInstall> MAPIOpenFormMgr returned <%#x>", hr);
            } else if (FAILED(hr = pMgr->OpenFormContainer(kFormsEnterprise, nullptr, &pContainer))) {
                TraceHr("<Server::FormInstall> OpenFormContainer returned <%#x>", hr);
            } else {
                CString cls = theApp.GetProfileString("Description", "MessageClass", "");
                CString display = theApp.GetProfileString("Description", "DisplayName", "");
                bool install = true;
                // An exact match means the form is already registered. The user is then asked
                // before it is replaced, except while patching, which overwrites it silently;
                // without a message box object the answer counts as yes. When the user declines,
                // hr keeps the success of OpenFormContainer.
                if (SUCCEEDED(pMgr->ResolveMessageClass(cls, MAPIFORM_EXACTMATCH, nullptr, &pInfo)) && !IsPatching()) {
                    CString format, question;
                    format.LoadString(IDS_FORM_REPLACE);
                    question.Format(format, display.GetString());
                    int answer = g_MsgBox ? g_MsgBox->Show(question, MB_YESNO | MB_ICONQUESTION, IDYES, 103) : IDYES;
                    install = answer == IDYES;
                }
                if (install) {
                    hr = pContainer->InstallForm(0, MAPIFORM_INSTALL_OVERWRITEONCONFLICT, path);
                    if (FAILED(hr)) {
                        LPMAPIERROR pError = nullptr;
                        CString s;
                        if (SUCCEEDED(pContainer->GetLastError(hr, 0, &pError)) && pError) {
                            // The two texts are 8-bit because GetLastError was called without
                            // MAPI_UNICODE. They belong to the block pError points to, so they are
                            // formatted before it is freed.
                            s.Format("<Server::FormInstall> InstallForm failed <%s> <%s> <%#x>",
                                     pError->lpszComponent ? reinterpret_cast<LPCSTR>(pError->lpszComponent) : "",
                                     pError->lpszError ? reinterpret_cast<LPCSTR>(pError->lpszError) : "",
                                     unsigned(hr));
                            MAPIFreeBuffer(pError);
                        } else {
                            s.Format("<Server::FormInstall> InstallForm failed <%#x>", unsigned(hr));
                        }
                        CDebugOut::Trace(s);
                    }
                }
            }
            if (pInfo) pInfo->Release();
            if (pContainer) pContainer->Release();
        }
        pSession->Logoff(0, 0, 0);
        pSession->Release();
        CDebugOut::Trace("Server::FormInstall END");
        if (pMgr) pMgr->Release();
        return hr;
    } catch (CException* e) {
        CDebugOut::Trace(CvxExceptionReport(e, kModule, __LINE__));
        e->Delete();
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
    }
    // A form not installed is no success.
    return E_FAIL;
}
