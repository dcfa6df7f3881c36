// The steps at the edges of the installation: the uninstall entry (the
// older products the user chose to remove, by their own uninstallers, then
// the product's removal engine), the clean-up after an installation (the
// set-up archives and what is left of the 4.5 release), and the forms
// registry's provider while forms are installed or removed (the Server's
// destructor puts it back). Installer thread only.
#include "SetupHelpers.h"
#include "SetupServer.h"

#include "ClientFilesBackup.h"
#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "MsiSession.h"
#include "RegMod.h"
#include "SystemLogging.h"
#include "UninstSvr.h"
#include "UpgradeNames.h"
#include "resource.h"

#include <optional>

namespace {

constexpr char kModule[] = "CvxSetup";
constexpr char kFormsProvider[] = "EMSUIX32.DLL";

// An empty string becomes a single backslash, so callers have to rule out an empty folder before
// they build paths from the result.
CString WithBackslash(CString s)
{
    if (s.IsEmpty() || s[s.GetLength() - 1] != '\\') s += "\\";
    return s;
}

// A key with everything below it.
void DeleteKeyTree(HKEY hParent, LPCSTR pszName)
{
    HKEY h = nullptr;
    if (RegOpenKeyExA(hParent, pszName, 0, KEY_READ | KEY_WRITE, &h) != ERROR_SUCCESS) return;
    char sub[256];
    DWORD cch = sizeof sub;
    // RegDeleteKey does not delete a key that still has subkeys, so they go first. The index stays
    // 0 because each deletion moves the next subkey to the front.
    while (RegEnumKeyExA(h, 0, sub, &cch, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        DeleteKeyTree(h, sub);
        HKEY left = nullptr;
        // A subkey that still opens was not deleted and would be returned at index 0 again and
        // again, so the loop would never end. The key above it then stays too, because it is not
        // empty.
        if (RegOpenKeyExA(h, sub, 0, KEY_READ, &left) == ERROR_SUCCESS) {
            RegCloseKey(left);  // it could not go: stop here
            break;
        }
        // The call replaced cch with the length of the name it found, so the full buffer size has
        // to be set again before the next one.
        cch = sizeof sub;
    }
    RegCloseKey(h);
    RegDeleteKeyA(hParent, pszName);
}

}  // namespace

// Older products go first. If one of their uninstallers reports failure, the step ends with E_FAIL
// before the product's own removal begins. A failure of that removal is shown to the user and
// logged in the trace, but S_OK is returned so that the installation engine carries on.
HRESULT Server::Uninstall(MSIHANDLE hInstall)
{
    try {
        CDebugOut::Trace("<Server::Uninstall>START");
        struct Older {
            LPCSTR name;
            bool chosen;
            bool fresh404;  // the newer 4.0.4 uninstaller goes in place first
            bool clientFiles;
        };
        // The rows run in this order. The 4.0 product is chosen by any one of three answers, as
        // the removal, upgrade and version questions can each lead to it.
        const Older older[] = {
            {kTarskUninstallName, m_nTarskUninstallChoice == IDYES, false, false},
            {kTorvaneUninstallName, m_nTorvaneUninstallChoice == IDYES, false, false},
            {kCvxComp40XUninstallName, m_nCvxComp40XUninstallChoice == IDYES, true, false},
            {kCvx40XUninstallName,
             m_nCvx40XUninstallChoice == IDYES || m_nCvx40XUpgradeChoice == IDYES || m_nCheckCvxVersionChoice == IDYES,
             false, true},
        };
        for (const Older& o : older) {
            // A chosen product is also passed over when IsCurrentInstall fails for its name.
            if (!o.chosen || FAILED(IsCurrentInstall(o.name))) continue;
            if (o.fresh404)
                TraceFormatted("<Server::Uninstall> SneakNew404UninstallerInByTheBackDoor(%s) returned %#x", o.name,
                      unsigned(Sneak404UninstallerInByTheBackDoor(o.name)));
            // The 4.0 uninstaller removes the mail-client add-on's files: they
            // are kept aside around its run and put back afterwards.
            std::optional<CCvx40xClientFilesBackup> clientBackup;
            if (o.clientFiles) clientBackup.emplace();
            const BOOL bDone = SpawnUninstaller(o.name);
            // Done before the result is looked at, so the files are put back even when the
            // uninstaller failed and the step returns below. For the other products the optional
            // is empty and this does nothing.
            clientBackup.reset();
            TraceFormatted("<Server::Uninstall> SpawnUninstaller(%s) returned %#x", o.name, unsigned(bDone));
            if (!bDone) {
                CString format, text;
                format.LoadString(IDS_OLDER_UNINSTALL_FAILED);
                text.Format(format, o.name);
                if (theApp.m_pMsgBox) theApp.m_pMsgBox->Show(text, MB_ICONQUESTION, IDNO, kLogInformation);
                return E_FAIL;
            }
            TraceFormatted("<Server::Uninstall> uninstalled %s", o.name);
        }
        if (IsCoreRemoved() && IsUpgradeRemoval()) {
            CDebugOut::Trace("<Server::Uninstall> an upgrade: the configuration and the product's objects stay");
        } else if (IsCoreRemoved()) {
            // The forms provider has to be in place before the removal engine starts, and it stays
            // so until this Server object is destroyed.
            FixFormsRegistry();
            CUninstSvr uninst(Dir);
            const HRESULT hr = uninst.Uninstall(hInstall);
            TraceFormatted("<Server::Uninstall> CUninstSvr::Uninstall returned %#x", unsigned(hr));
            if (FAILED(hr)) {
                TraceFormatted("Call to uninst.Uninstall failed - ensuring we don't pass the error (%#x) on", unsigned(hr));
                // The removal goes on, but the administrator must learn that
                // the product is not wholly gone from the server.
                CString format, text;
                format.LoadString(IDS_REMOVAL_FAILED);
                text.Format(format, unsigned(hr));
                if (theApp.m_pMsgBox) theApp.m_pMsgBox->Show(text, MB_ICONHAND, IDOK, kLogError);
            }
        }
        CDebugOut::Trace("<Server::Uninstall>END");
    } catch (CException* e) {
        CDebugOut::Trace(CvxExceptionReport(e, kModule, __LINE__));
        e->Delete();
        CDebugOut::Trace("<Server::Uninstall>ERROR");
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
        CDebugOut::Trace("<Server::Uninstall>ERROR");
    }
    return S_OK;
}

HRESULT Server::CleanupInstall()
{
    try {
        CDebugOut::Trace("Server::CleanupInstall");
        DeleteConfigFiles();
        // The result is not used: a server without the older release is the ordinary case and
        // gives 1. The completion entry is written to the system log only when neither clean-up
        // step threw.
        CleanUpCVX45Remnants();
        CString text;
        text.LoadString(IDS_INSTALL_COMPLETE);
        GeneralLogData data;
        CSystemLogging::glSysLog(kLogInformation, 0, 0, g_szLogCaption, text, data);
        CDebugOut::Trace("Server::DoInstall END");
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
    }
    return S_OK;
}

// Gives S_OK when the old files were dealt with, 1 when there is no older release or it shares the
// current folder, and E_UNEXPECTED when its folder is unknown. The 1 is not a failure code. In the
// last two cases the old registry entries have already been removed.
HRESULT Server::CleanUpCVX45Remnants()
{
    try {
        CDebugOut::Trace("<Server::CleanUpCVX45Remnants> - START");
        HKEY h = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kOlderProductKey, 0, KEY_READ | KEY_WRITE, &h) != ERROR_SUCCESS) {
            CDebugOut::Trace("<Server::CleanUpCVX45Remnants> - No CVX 4.5 found");
            return 1;
        }
        char dir[262] = {};
        // One byte less than the buffer, so the zero at its end survives and the text is
        // terminated even if the stored value is not. A longer path makes the query fail and
        // counts as no folder.
        DWORD cb = 261, type = 0;
        const bool bDir = RegQueryValueExA(h, "ConfigDir", nullptr, &type, reinterpret_cast<BYTE*>(dir), &cb) ==
                              ERROR_SUCCESS &&
                          type == REG_SZ;
        CDebugOut::Trace("<Server::CleanUpCVX45Remnants> - Removing old registry content");
        // ConfigDir was read above because it is among the values deleted here. Only the named
        // subkeys and values go; the key itself stays.
        for (LPCSTR sub : {"Excluded Forms", "Update"}) DeleteKeyTree(h, sub);
        for (LPCSTR value : {"ConfigDir", "ConfigFile", "ProductVersion", "Public Folders", "All Public Folders"})
            RegDeleteValueA(h, value);
        RegCloseKey(h);
        if (!bDir || !*dir) {
            CDebugOut::Trace("<Server::CleanUpCVX45Remnants> - CVX 4.5 path invalid");
            return E_UNEXPECTED;
        }
        const CString old45 = WithBackslash(dir), current = WithBackslash(theApp.m_strInstallDir);
        TraceFormatted("<Server::CleanUpCVX45Remnants> - CVX 4.5 path=%s", old45.GetString());
        TraceFormatted("<Server::CleanUpCVX45Remnants> - CVX 5.0 path=%s", current.GetString());
        if (old45.CompareNoCase(current) == 0) {
            CDebugOut::Trace(
                "<Server::CleanUpCVX45Remnants> - CVX 4.5 path is same as CVX 5.0 path. Not deleting any files");
            return 1;
        }
        CDebugOut::Trace("<Server::CleanUpCVX45Remnants> - Removing old file(s)");
        DeleteFileA(old45 + "i386\\Mirlo32.exe");
        // Succeeds only on an empty folder, so any other file in it keeps the folder in place.
        RemoveDirectoryA(old45 + "i386");
        CDebugOut::Trace("<Server::CleanUpCVX45Remnants> - END");
        return S_OK;
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
        return E_FAIL;
    }
}

// Puts kFormsProvider in place when the key or its value is missing or names WMSFR32.DLL; any
// other provider is left alone. What was changed is noted in members for the destructor. A second
// call finds the new provider, changes nothing and keeps the first call's notes.
void Server::FixFormsRegistry()
{
    try {
        CDebugOut::Trace("<Server::FixFormsRegistry> START");
        RegMod forms(HKEY_LOCAL_MACHINE, kFormsRegistryKey);
        if (!forms.IsOpen()) {
            RegMod hklm(HKEY_LOCAL_MACHINE, "");
            RegMod created;
            if (hklm.CreateKey(kFormsRegistryKey, created.GetKeyAddress(), nullptr, 0, KEY_ALL_ACCESS, nullptr,
                               nullptr)) {
                // Noted only when the key was really created here, so that a key which was there
                // before is not deleted later.
                m_bDeleteFormsKey = TRUE;
                created.SetValue("Provider", kFormsProvider);
                CDebugOut::Trace("<Server::FixFormsRegistry> Created key");
            }
        } else {
            CString provider;
            bool bReplace = false;
            if (!forms.QueryValue("Provider", provider)) {
                // No value was there. The empty string together with m_bRestoreFormsProvider
                // records this, as opposed to a provider name that has to be written back.
                m_strFormsProvider.Empty();
                bReplace = true;
            } else {
                // Only the copy is put in capitals for the search, so the saved value keeps its
                // spelling. The search also finds the name behind a path, as in
                // C:\WINNT\system32\wmsfr32.dll.
                CString upper = provider;
                upper.MakeUpper();
                if (upper.Find("WMSFR32.DLL") >= 0) {
                    m_strFormsProvider = provider;
                    bReplace = true;
                }
            }
            if (bReplace) {
                m_bRestoreFormsProvider = TRUE;
                forms.SetValue("Provider", kFormsProvider);
                CDebugOut::Trace("<Server::FixFormsRegistry> Created key");
            }
        }
        CDebugOut::Trace("<Server::FixFormsRegistry> END");
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
    }
}
