// The first phase's look for earlier installations: the uninstall entries
// of the earlier releases and older products, each answered in the choice
// dialog (yes without a user interface), which sets the Server's upgrade
// choices for DoUpgrades. Only what the upgrade needs: the cluster refusal,
// the 4.0 components' question and the schema library come later.
#include "SetupServer.h"

#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "ProductKey.h"
#include "UninstallChoice.h"
#include "UpgradeNames.h"
#include "resource.h"

#include <cstdio>

namespace {

void Trace(LPCSTR pszFormat, LPCSTR pszText, unsigned long n = 0) {
    CString s;
    s.Format(pszFormat, pszText, n);
    CDebugOut::Trace(s);
}

// The question nId with the name and the computer; 0 for OK, else the
// answer that stops the set-up. *pnChoice gets the dialog's choice.
int Ask(UINT nId, LPCSTR pszName, int* pnChoice) {
    CString format, text;
    format.LoadString(nId);
    text.Format(format, pszName, static_cast<LPCSTR>(theApp.m_strComputerName));
    CUninstallChoice dialog;
    int answer = dialog.Show(text, MB_OKCANCEL | MB_ICONQUESTION, IDOK, 103);
    *pnChoice = dialog.m_nChoice;
    return answer == IDCANCEL || answer == IDNO ? answer : 0;
}

}  // namespace

HRESULT Server::IsCurrentInstall(LPCSTR pszSubkey) {
    CString key = CString(kUninstallKey) + "\\" + pszSubkey;
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return E_FAIL;
    RegCloseKey(h);
    return S_OK;
}

HRESULT Server::GetCVXVersion(CString& strVersion) {
    strVersion.Empty();
    for (LPCSTR key : {CVX_PRODUCT_KEY, kOlderProductKey}) {
        HKEY h = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) continue;
        char buf[1025] = {};
        DWORD cb = sizeof buf - 1, type = 0;
        LONG rc = RegQueryValueExA(h, "ProductVersion", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
        RegCloseKey(h);
        if (rc == ERROR_SUCCESS && type == REG_SZ) {
            strVersion = buf;
            return S_OK;
        }
        if (key == kOlderProductKey) return 0x490;
    }
    return E_FAIL;
}

// Major.minor as one number against the minimum ("4.0.4" is 4.0).
HRESULT Server::CheckCVXVersion(LPCSTR pszVersion, float fMinimum) {
    float major = 0, minor = 0;
    if (sscanf(pszVersion ? pszVersion : "", "%f.%f", &major, &minor) < 1) major = 0;
    return major < fMinimum ? HRESULT(0x80040110) : S_OK;
}

HRESULT Server::ConfirmUninstalls(int* pnResult) {
    *pnResult = 0;
    try {
        int stop = 0;
        if (SUCCEEDED(IsCurrentInstall(kCvx5XProductCode))) m_nCvx50XUpgradeChoice = IDYES;
        for (LPCSTR code : kCvx45XProductCodes) {
            if (FAILED(IsCurrentInstall(code))) continue;
            CString version;
            HRESULT hr = GetCVXVersion(version);
            Trace("<Server::ConfirmUninstalls> GetCVXVersion<1> returned '%s' - hr= %#lx", version,
                  static_cast<unsigned long>(hr));
            stop = Ask(IDS_UPGRADE_45, version, &m_nCvx45XUpgradeChoice);
            break;  // either code names the same release
        }
        if (!stop && SUCCEEDED(IsCurrentInstall(kCvx40XUninstallName))) {
            CDebugOut::Trace("<Server::ConfirmUninstalls> IsCurrentInstall<2> succeeded");
            CString version;
            HRESULT hr = GetCVXVersion(version);
            if (FAILED(hr)) {
                stop = Ask(IDS_UPGRADE_OLDER, kCvx40XUninstallName, &m_nCvx40XUpgradeChoice);
                m_nCvx40XUninstallChoice = IDYES;
            }
            if (!stop && FAILED(CheckCVXVersion(version, 4.5f))) {
                stop = Ask(IDS_UPGRADE_BELOW_45, kCvx40XUninstallName, &m_nCvx40XUpgradeChoice);
                m_nCheckCvxVersionChoice = IDYES;
            }
        }
        if (!stop && SUCCEEDED(IsCurrentInstall(kTorvaneUninstallName))) {
            stop = Ask(IDS_UPGRADE_OLDER, kTorvaneUninstallName, &m_nTorvaneUpgradeChoice);
            m_nTorvaneUninstallChoice = IDYES;
        }
        if (!stop && SUCCEEDED(IsCurrentInstall(kTarskUninstallName))) {
            stop = Ask(IDS_UPGRADE_OLDER, kTarskUninstallName, &m_nTarskUpgradeChoice);
            m_nTarskUninstallChoice = IDYES;
        }
        if (stop) {
            *pnResult = 1;
            return E_FAIL;
        }
        return S_OK;
    } catch (...) {
        CDebugOut::Trace("<Server::ConfirmUninstalls> exception");
        return E_FAIL;
    }
}
