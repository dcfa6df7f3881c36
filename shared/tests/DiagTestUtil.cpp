// Helpers of the diagnostics tests (see DiagTestUtil.h), on the test kit.
#include "DiagTestUtil.h"
#include "ProductKey.h"
#include "TestKit.h"

namespace diagtest {

namespace {
// Callers append "\\" and a file name themselves, so the folder must not end in one: "C:\\t\\"
// becomes "C:\\t". One backslash at most is removed, and the empty check comes first because
// back() on an empty string is undefined.
std::string WithoutBackslash(std::string folder)
{
    if (!folder.empty() && folder.back() == '\\') folder.pop_back();
    return folder;
}
} // namespace

std::string BinDir() { return WithoutBackslash(testkit::BinDir()); }

// Both ids come from the finished run's result, so they name a process that has already ended;
// pass null for either one not wanted.
int RunProgram(const std::string& program, const std::string& args, DWORD* pid, DWORD* tid) {
    testkit::RunResult r = testkit::RunBuilt(program, args);
    if (pid) *pid = r.processId;
    if (tid) *tid = r.threadId;
    return r.exitCode;
}

std::string NewFolder(const std::string& stem) { return WithoutBackslash(testkit::NewFolder(stem)); }

std::vector<std::string> FilesIn(const std::string& folder, const std::string& pattern) {
    return testkit::FilesIn(folder, pattern);
}

std::string ReadFile(const std::string& path) { return testkit::ReadWholeFile(path); }

void SetProductDword(const char* name, DWORD value) { testkit::SetDword(CVX_PRODUCT_KEY, name, value); }

void SetProductString(const char* name, const std::string& value) {
    testkit::SetString(CVX_PRODUCT_KEY, name, value);
}

void DeleteProductValue(const char* name) { testkit::DeleteValue(CVX_PRODUCT_KEY, name); }

} // namespace diagtest
