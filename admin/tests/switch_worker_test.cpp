// The scanning-method switch's worker over store-control steps of the
// test's own: a store start that fails, swap services that cannot be put
// back, and a step that throws, each rolled back completely and said so.
#include "ProductKey.h"
#include "ProgressDlg.h"
#include "ScanMethodSwitch.h"
#include "TestKit.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// CString::LoadString reads from the module set by AfxSetResourceHandle, so this works only once
// SetUp has run. The case tables therefore hold string ids and turn them into text inside the
// loop.
std::string Text(UINT id) {
    CString s;
    s.LoadString(id);
    return static_cast<LPCSTR>(s);
}

DWORD Mode() { return testkit::GetDword(CVX_PRODUCT_KEY, CVX_MODE_VALUE, 99); }

// Steps that record their calls; each answers from the test's list.
struct Steps {
    std::vector<std::string> calls;
    std::vector<HRESULT> starts;  // in turn; S_OK once used up
    HRESULT install = S_OK;
    bool removeThrows = false;
    // The lambdas capture this, so the Steps object must stay alive and in place while the worker
    // uses what Make returns.
    CScanMethodSwitchSteps Make() {
        CScanMethodSwitchSteps s;
        // Answers TRUE and leaves no entry in calls, so the expected lists hold only the stop,
        // start, install and remove steps.
        s.isSteady = [](LPCSTR, LPCSTR) { return TRUE; };
        s.stopStore = [this](LPCSTR) { calls.push_back("stop"); return S_OK; };
        s.startStore = [this](LPCSTR) {
            calls.push_back("start");
            // With starts = {E_FAIL} the first start fails and the second, the one of the
            // rollback, gets S_OK.
            if (starts.empty()) return S_OK;
            const HRESULT hr = starts.front();
            starts.erase(starts.begin());
            return hr;
        };
        s.installEse = [this](LPCSTR) { calls.push_back("install"); return install; };
        s.removeEse = [this](LPCSTR) -> HRESULT {
            // Recorded before the throw, so a step that throws still appears in the expected list.
            calls.push_back("remove");
            if (removeThrows) throw std::runtime_error("remove");
            return S_OK;
        };
        return s;
    }
};

class SwitchWorker : public ::testing::Test {
protected:
    void SetUp() override {
        // Loaded as a data file: the strings can be read, but no code of the DLL runs.
        m_lang = LoadLibraryExA((testkit::BinDir() + "SAD50409.DLL").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(m_lang, nullptr);
        AfxSetResourceHandle(m_lang);
        char name[MAX_COMPUTERNAME_LENGTH + 1] = "";
        DWORD n = sizeof name;
        GetComputerNameA(name, &n);
        m_server = name;
        // The switch tests leave the ESE method, so the stored mode has to be ESE beforehand.
        ASSERT_TRUE(testkit::SetDword(CVX_PRODUCT_KEY, CVX_MODE_VALUE, CVX_MODE_ESE));
    }
    CString m_server;
    HMODULE m_lang = nullptr;
};

}  // namespace

TEST_F(SwitchWorker, LeavingTheEseMethodRollsBackCompletelyWhateverEndsIt) {
    // The first two cases make the same calls: the failed install does not keep the rollback from
    // starting the store again, and only the reported state differs. In the third the throw comes
    // before the first start, so "start" appears once, from the rollback.
    const struct {
        const char* what;
        std::vector<HRESULT> starts;
        HRESULT install;
        bool removeThrows;
        std::vector<std::string> calls;
        UINT failure, state;
    } cases[] = {
        {"the store's start fails", {E_FAIL}, S_OK, false, {"stop", "remove", "start", "install", "start"},
         IDS_SW_START_FAILED, IDS_SW_STATE_RESTARTED},
        {"the swap services cannot be put back", {E_FAIL}, E_FAIL, false, {"stop", "remove", "start", "install", "start"},
         IDS_SW_START_FAILED, IDS_SW_STATE_NO_SHIM},
        {"a step throws", {}, S_OK, true, {"stop", "remove", "install", "start"}, IDS_SW_START_FAILED,
         IDS_SW_STATE_RESTARTED},
    };
    for (const auto& c : cases) {
        // The worker writes the mode, so each round sets it anew and does not depend on how the
        // last one ended.
        ASSERT_TRUE(testkit::SetDword(CVX_PRODUCT_KEY, CVX_MODE_VALUE, CVX_MODE_ESE));
        Steps steps;
        steps.starts = c.starts;
        steps.install = c.install;
        steps.removeThrows = c.removeThrows;
        CProgressReport report;
        const CScanMethodSwitchOutcome out =
            RunScanMethodSwitchWorker(m_server, CVX_MODE_VSAPI, CVX_MODE_ESE, report, steps.Make());
        EXPECT_FALSE(out.bOk) << c.what;
        EXPECT_EQ(steps.calls, c.calls) << c.what;
        EXPECT_EQ(Mode(), static_cast<DWORD>(CVX_MODE_ESE)) << c.what;
        const std::string message = static_cast<LPCSTR>(out.strMessage);
        const std::string failure = Text(c.failure);
        // The loaded text may hold a placeholder that the worker fills in, so only the part before
        // the first '%' is compared. Without a '%', find gives npos and the whole text is
        // compared. rfind at position 0 tests for a prefix.
        EXPECT_EQ(message.rfind(failure.substr(0, failure.find('%')), 0), 0u) << c.what << ": " << message;
        EXPECT_NE(message.find(Text(c.state)), std::string::npos) << c.what << ": " << message;
    }
}

TEST_F(SwitchWorker, ASwitchThatSucceedsKeepsTheNewModeAndTheServicesItChose) {
    Steps steps;
    CProgressReport report;
    const CScanMethodSwitchOutcome out =
        RunScanMethodSwitchWorker(m_server, CVX_MODE_VSAPI, CVX_MODE_ESE, report, steps.Make());
    EXPECT_TRUE(out.bOk);
    EXPECT_TRUE(out.strMessage.IsEmpty()) << static_cast<LPCSTR>(out.strMessage);
    // No "install" here: that call belongs to the rollback, which a successful switch does not
    // enter.
    EXPECT_EQ(steps.calls, (std::vector<std::string>{"stop", "remove", "start"}));
    EXPECT_EQ(Mode(), static_cast<DWORD>(CVX_MODE_VSAPI));
}
