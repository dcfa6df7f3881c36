// The first phase's look for earlier installations: the uninstall entries
// of the earlier releases and older products, each answered in the choice
// dialog (yes without a user interface), which sets the Server's upgrade
// and removal choices; on a cluster node none is upgraded. Then the chosen
// converter's conversion and the log database's schema library.
#include "SetupHelpers.h"
#include "SetupServer.h"

#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "MsiSession.h"
#include "SetupNames.h"
#include "ProductKey.h"
#include "UninstallChoice.h"
#include "UpgradeNames.h"
#include "resource.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The question nId with the name and the computer; 0 for OK, else the
// answer that stops the set-up. *pnChoice gets the dialog's choice.
int Ask(UINT nId, LPCSTR pszName, int* pnChoice) {
    CString format, text;
    format.LoadString(nId);
    // The resource text must take two strings in this order, the name and then the computer.
    text.Format(format, pszName, static_cast<LPCSTR>(theApp.m_strComputerName));
    CUninstallChoice dialog;
    int answer = dialog.Show(text, MB_OKCANCEL | MB_ICONQUESTION, IDOK, 103);
    *pnChoice = dialog.m_nChoice;
    // The answer itself is returned, so a non-zero result both stops the set-up and tells which
    // button did it. The dialog's choice has been handed out by then, even for an answer that
    // stops.
    return answer == IDCANCEL || answer == IDNO ? answer : 0;
}

}  // namespace

// Tests only that the uninstall entry exists, by opening and closing it; no value is read. Any
// failure to open, not just a missing key, counts as not installed.
HRESULT Server::IsCurrentInstall(LPCSTR pszSubkey) {
    CString key = CString(kUninstallKey) + "\\" + pszSubkey;
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return E_FAIL;
    RegCloseKey(h);
    return S_OK;
}

HRESULT Server::GetCVXVersion(CString& strVersion) {
    strVersion.Empty();
    // The current product key is asked first. If it is missing, or has no usable version text, the
    // loop goes on to the older key.
    for (LPCSTR key : {CVX_PRODUCT_KEY, kOlderProductKey}) {
        HKEY h = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) continue;
        char buf[1025] = {};
        // The size given is one less than the zero-filled buffer, so the text ends in a zero even
        // when the stored value has none.
        DWORD cb = sizeof buf - 1, type = 0;
        LONG rc = RegQueryValueExA(h, "ProductVersion", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
        RegCloseKey(h);
        if (rc == ERROR_SUCCESS && type == REG_SZ) {
            strVersion = buf;
            return S_OK;
        }
        // Compares addresses, which works because the list holds this very array. The older key
        // was there but gave no version: the code returned is positive, so FAILED is false for it
        // and the caller goes on with an empty version text.
        if (key == kOlderProductKey) return 0x490;
    }
    return E_FAIL;
}

namespace {

// The leading numbers of a version text, part by part ("4.10.2" is 4, 10,
// 2); parsing stops at the first part that is no number.
std::vector<unsigned long> VersionParts(LPCSTR psz)
{
    std::vector<unsigned long> parts;
    // The digit test comes before strtoul because strtoul would also accept leading blanks and a
    // sign. A null text is treated as empty, and "4." gives just 4, since nothing follows the dot.
    for (const char* p = psz ? psz : ""; *p >= '0' && *p <= '9';) {
        char* end = nullptr;
        parts.push_back(strtoul(p, &end, 10));
        if (*end != '.') break;
        p = end + 1;
    }
    return parts;
}

}  // namespace

// Part by part as numbers, a missing part counting as 0 ("4.10" is above
// "4.5", "4.0.4" below it); a text without a number is below any minimum.
HRESULT Server::CheckCVXVersion(LPCSTR pszVersion, LPCSTR pszMinimum) {
    TraceFormatted("<Server::CheckCVXVersion> Checking %s against %s", pszVersion ? pszVersion : "", pszMinimum);
    const std::vector<unsigned long> have = VersionParts(pszVersion), least = VersionParts(pszMinimum);
    // Catches the empty text that GetCVXVersion leaves when it finds no version; otherwise its
    // missing parts would be compared as zeros.
    if (have.empty()) return HRESULT(0x80040110);
    // The first part that differs decides. For "4.5.1" against "4.5" the first two are equal and
    // the third compares 1 with 0, which gives S_OK; "4.5.0" against "4.5" never differs and
    // passes as well.
    for (size_t i = 0; i < std::max(have.size(), least.size()); ++i) {
        const unsigned long a = i < have.size() ? have[i] : 0, b = i < least.size() ? least[i] : 0;
        if (a != b) return a < b ? HRESULT(0x80040110) : S_OK;
    }
    return S_OK;
}

std::vector<CString> Server::EarlierReleaseCodes()
{
    // The fixed code is in the list whatever the session holds, so the result is never empty, even
    // without an installer handle.
    std::vector<CString> codes{kCvx5XProductCode};
    // The package's own earlier versions, as Windows Installer found them.
    CString found;
    if (theApp.m_hInstall && GetMsiProperty(theApp.m_hInstall, CVX_PROP_OLDERPRODUCTS, found, 256) == ERROR_SUCCESS) {
        // Splits at semicolons and skips empty pieces: "A;;B" gives A, then an empty piece at
        // position 2 that is dropped, then B. Find returns a negative number for the last piece,
        // which then runs to the end of the text. Duplicates are kept.
        for (int start = 0; start < found.GetLength();) {
            int end = found.Find(';', start);
            if (end < 0) end = found.GetLength();
            CString code = found.Mid(start, end - start);
            code.TrimLeft();
            code.TrimRight();
            if (!code.IsEmpty()) codes.push_back(code);
            start = end + 1;
        }
    }
    return codes;
}

// Returns S_OK to go on. A question answered with a stop, or an earlier product on a cluster node,
// gives E_FAIL with *pnResult 1, which CheckForUpgrades turns into its own result.
HRESULT Server::ConfirmUninstalls(int* pnResult) {
    *pnResult = 0;
    try {
        // This combined list serves the cluster test only; the questions further down go through
        // the products one by one, as each sets different members.
        std::vector<CString> every = EarlierReleaseCodes();
        for (LPCSTR code : kCvx45XProductCodes) every.push_back(code);
        for (LPCSTR name : {kCvx40XUninstallName, kCvxComp40XUninstallName, kTorvaneUninstallName, kTarskUninstallName})
            every.push_back(name);
        if (m_Cluster.IsCluster(theApp.m_strComputerName)) {
            CDebugOut::Trace("<Server::ConfirmUninstalls> This is a cluster. No upgrades are supported.");
            *pnResult = 1;
            // One installed entry is enough to refuse. The message needs a box, but the refusal
            // does not, so a run without a user interface ends here too.
            for (const CString& name : every)
                if (SUCCEEDED(IsCurrentInstall(name))) {
                    CString text;
                    text.LoadString(IDS_CLUSTER_NO_UPGRADE);
                    if (theApp.m_pMsgBox) theApp.m_pMsgBox->Show(text, MB_ICONSTOP, IDOK, 101);
                    return E_FAIL;
                }
            *pnResult = 0;
            return S_OK;
        }
        // Holds the first answer that stops the set-up. While it is non-zero the later products
        // are neither looked for nor asked about.
        int stop = 0;
        // Needs no question: the first installed code sets the choice to yes, and further codes
        // could not change it.
        for (const CString& code : EarlierReleaseCodes()) {
            TraceFormatted("<Server::ConfirmUninstalls> szName<0> = %s", code.GetString());
            if (FAILED(IsCurrentInstall(code))) continue;
            CDebugOut::Trace("<Server::ConfirmUninstalls> IsCurrentInstall<0> succeeded");
            m_nCvx50XUpgradeChoice = IDYES;
            break;
        }
        for (LPCSTR code : kCvx45XProductCodes) {
            TraceFormatted("<Server::ConfirmUninstalls> szName<1> = %s", code);
            if (FAILED(IsCurrentInstall(code))) continue;
            CDebugOut::Trace("<Server::ConfirmUninstalls> IsCurrentInstall<1> succeeded");
            CString version;
            HRESULT hr = GetCVXVersion(version);
            TraceFormatted("<Server::ConfirmUninstalls> GetCVXVersion<1> returned '%s' - hr= %#lx", version.GetString(),
                  static_cast<unsigned long>(hr));
            stop = Ask(IDS_UPGRADE_45, version, &m_nCvx45XUpgradeChoice);
            TraceFormatted("<Server::ConfirmUninstalls> UninstallChoice.Show<1> m_nCvx45XUpgradeChoice=%#lx",
                  static_cast<unsigned long>(m_nCvx45XUpgradeChoice));
            break;  // either code names the same release
        }
        TraceFormatted("<Server::ConfirmUninstalls> szName<2> = %s", kCvx40XUninstallName);
        // The uninstall entry does not give the release, so the version is read from the product
        // key to choose the question.
        if (!stop && SUCCEEDED(IsCurrentInstall(kCvx40XUninstallName))) {
            CDebugOut::Trace("<Server::ConfirmUninstalls> IsCurrentInstall<2> succeeded");
            CString version;
            HRESULT hr = GetCVXVersion(version);
            if (FAILED(hr)) {
                stop = Ask(IDS_UPGRADE_OLDER, kCvx40XUninstallName, &m_nCvx40XUpgradeChoice);
                m_nCvx40XUninstallChoice = IDYES;
                TraceFormatted("<Server::ConfirmUninstalls> UninstallChoice.Show<2> m_nCvx40XUninstallChoice=%#lx",
                      static_cast<unsigned long>(m_nCvx40XUninstallChoice));
            }
            // "4.0.4" fails against "4.5" at the second part, 0 below 5, and leads to this
            // question. An empty version that came with a success code fails too, so an
            // installation of unknown version is treated as an old one.
            if (!stop && FAILED(CheckCVXVersion(version, "4.5"))) {
                stop = Ask(IDS_UPGRADE_BELOW_45, kCvx40XUninstallName, &m_nCvx40XUpgradeChoice);
                m_nCheckCvxVersionChoice = IDYES;
                TraceFormatted("<Server::ConfirmUninstalls> UninstallChoice.Show<2> m_nCheckCvxVersionChoice=%#lx",
                      static_cast<unsigned long>(m_nCheckCvxVersionChoice));
            }
        }
        // The 4.0 components carry no configuration: their answer sets no
        // upgrade choice.
        TraceFormatted("<Server::ConfirmUninstalls> szName<3> = %s", kCvxComp40XUninstallName);
        if (!stop && SUCCEEDED(IsCurrentInstall(kCvxComp40XUninstallName))) {
            CDebugOut::Trace("<Server::ConfirmUninstalls> IsCurrentInstall<3> succeeded");
            CString format, text;
            format.LoadString(IDS_UPGRADE_OLDER);
            text.Format(format, kCvxComp40XUninstallName, theApp.m_strComputerName.GetString());
            // Goes straight to the message box and not through Ask, as there is no dialog choice
            // to keep. Without a box the answer is OK, so an unattended run marks the components
            // for removal.
            const int answer =
                theApp.m_pMsgBox ? theApp.m_pMsgBox->Show(text, MB_OKCANCEL | MB_ICONQUESTION, IDOK, 103) : IDOK;
            if (answer == IDOK) m_nCvxComp40XUninstallChoice = IDYES;
            else stop = answer;
            TraceFormatted("<Server::ConfirmUninstalls> UninstallChoice.Show<3> m_nCvxComp40XUninstallChoice=%#lx",
                  static_cast<unsigned long>(m_nCvxComp40XUninstallChoice));
        }
        TraceFormatted("<Server::ConfirmUninstalls> szName<4> = %s", kTorvaneUninstallName);
        if (!stop && SUCCEEDED(IsCurrentInstall(kTorvaneUninstallName))) {
            CDebugOut::Trace("<Server::ConfirmUninstalls> IsCurrentInstall<4> succeeded");
            stop = Ask(IDS_UPGRADE_OLDER, kTorvaneUninstallName, &m_nTorvaneUpgradeChoice);
            // Set whatever the answer was. After a stop this method returns E_FAIL, and
            // CheckForUpgrades leaves before it reaches DoUpgrades.
            m_nTorvaneUninstallChoice = IDYES;
            TraceFormatted("<Server::ConfirmUninstalls> UninstallChoice.Show<4> m_nTorvaneUpgradeChoice=%#lx",
                  static_cast<unsigned long>(m_nTorvaneUpgradeChoice));
        }
        TraceFormatted("<Server::ConfirmUninstalls> szName<5> = %s", kTarskUninstallName);
        if (!stop && SUCCEEDED(IsCurrentInstall(kTarskUninstallName))) {
            CDebugOut::Trace("<Server::ConfirmUninstalls> IsCurrentInstall<5> succeeded");
            stop = Ask(IDS_UPGRADE_OLDER, kTarskUninstallName, &m_nTarskUpgradeChoice);
            m_nTarskUninstallChoice = IDYES;
            TraceFormatted("<Server::ConfirmUninstalls> UninstallChoice.Show<5> m_nTarskUpgradeChoice=%#lx",
                  static_cast<unsigned long>(m_nTarskUpgradeChoice));
        }
        if (stop) {
            *pnResult = 1;
            return E_FAIL;
        }
        return S_OK;
    } catch (...) {
        // No exception passes this point; the caller sees E_FAIL and a trace instead.
        CDebugOut::Trace(CvxExceptionReport("Unknown", "CvxSetup", __LINE__));
        return E_FAIL;
    }
}

HRESULT Server::ConfirmDatabaseSupport()
{
    const HRESULT hr = LoadSchemaLibrary();
    // A library that was not loaded is accepted without a message; only the other failures are put
    // to the user.
    if (hr == S_OK || hr == kSchemaLibraryNotLoaded) return S_OK;
    CString format, text;
    // Matches the plain Win32 number cast to HRESULT; a value made with HRESULT_FROM_WIN32 would
    // not match and would get the general warning below.
    if (hr == HRESULT(ERROR_PROC_NOT_FOUND)) {
        format.LoadString(IDS_SCHEMA_ENTRY_MISSING);
        text.Format(format, "ZYTdb_ins.dll");
        // Without a message box the value already in the member stands as the answer. With one,
        // that value is passed to Show and then replaced by what the user chose.
        m_nQtineDBLibProcChoice = theApp.m_pMsgBox ? theApp.m_pMsgBox->Show(text, MB_YESNO | MB_ICONQUESTION,
                                                                             m_nQtineDBLibProcChoice, 101)
                                                   : m_nQtineDBLibProcChoice;
        return m_nQtineDBLibProcChoice == IDNO ? hr : S_OK;
    }
    format.LoadString(IDS_SCHEMA_LIBRARY_FAILED);
    text.Format(format, "ZYTdb_ins.dll");
    // The warning offers no way to go on: the error is returned whether or not a box could be
    // shown.
    if (theApp.m_pMsgBox) theApp.m_pMsgBox->Show(text, MB_ICONWARNING, IDOK, 101);
    return hr;
}

// The steps run in a fixed order, and a failure ends the sequence with a trace. ConfirmUninstalls
// must come first because it sets the upgrade choices before DoUpgrades runs.
HRESULT Server::CheckForUpgrades(MSIHANDLE /*hInstall*/)
{
    // Declared outside the try block so that the handler at the end can still format its message
    // with it.
    CString s;
    try {
        CDebugOut::Trace("<Server::CheckForUpgrades>START");
        int nResult = 0;
        HRESULT hr = ConfirmUninstalls(&nResult);
        if (FAILED(hr)) {
            s.Format("<Server::CheckForUpgrades>ConfirmUninstalls failed %#lX", static_cast<unsigned long>(hr));
            CDebugOut::Trace(s);
            // Keeps a stop apart from an error. The value 1 is positive, so FAILED is false for it
            // and a caller has to compare with 1 to notice the stop.
            return nResult == 1 ? HRESULT(1) : hr;
        }
        hr = DoUpgrades();
        if (FAILED(hr)) {
            s.Format("<Server::CheckForUpgrades>DoUpgrades failed %#lX", static_cast<unsigned long>(hr));
            CDebugOut::Trace(s);
            return hr;
        }
        // Runs after the conversion, so a failure reported here does not undo upgrades already
        // made.
        hr = ConfirmDatabaseSupport();
        if (FAILED(hr)) {
            s.Format("<Server::CheckForUpgrades>ConfirmDatabaseSupport failed %#lX", static_cast<unsigned long>(hr));
            CDebugOut::Trace(s);
            return hr;
        }
        hr = LoadUninstallableActions();
        if (FAILED(hr)) {
            s.Format("<Server::CheckForUpgrades>LoadUninstallableActions failed %#lX", static_cast<unsigned long>(hr));
            CDebugOut::Trace(s);
            return hr;
        }
        CDebugOut::Trace("<Server::CheckForUpgrades>END");
        return S_OK;
    } catch (...) {
        s.Format("<Server::CheckForUpgrades>Error %#lX", static_cast<unsigned long>(E_FAIL));
        CDebugOut::Trace(s);
        return E_FAIL;
    }
}
