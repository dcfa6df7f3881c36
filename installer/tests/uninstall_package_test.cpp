// End to end: the package installed by Wine's msiexec with a service
// account this machine knows, its services running against the stand-in
// store, then removed with msiexec /x. Afterwards the product's services,
// the store's scan registration and swap services, its directory objects
// and registrations and its forms in the organisation forms library are
// gone, the store runs on its own ESE library, and
// the prefix's files and registry are as they were before the installation.
#include "AVSess.h"
#include "OldDirectory.h"
#include "ProductKey.h"
#include "ServerSteps.h"
#include "StandInServer.h"
#include "PackageKit.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string kInstallDir = "C:\\Program Files\\Torvane\\Corvane Exchange\\";

using Snapshot = std::map<std::string, std::string>;

// Saving a branch of the registry takes the backup privilege.
bool EnableBackupPrivilege()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    const bool ok = LookupPrivilegeValueA(nullptr, "SeBackupPrivilege", &tp.Privileges[0].Luid) &&
                    AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr) &&
                    GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
    return ok;
}

// A branch of the registry as the registry saves it, one entry per key and
// per value (its data as saved); the save's time stamps are left out. The
// entries are named with label and path.
void ReadKey(HKEY root, const std::string& path, Snapshot& out, const std::string& label = "")
{
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &h), ERROR_SUCCESS) << path;
    const std::string file = testkit::NewFolder("regsave") + "branch.reg";
    const LONG r = RegSaveKeyA(h, file.c_str(), nullptr);
    RegCloseKey(h);
    ASSERT_EQ(r, ERROR_SUCCESS) << path;
    const std::string text = testkit::ReadWholeFile(file);
    DeleteFileA(file.c_str());
    std::string key, line;
    size_t at = 0;
    while (at < text.size()) {
        size_t eol = text.find('\n', at);
        if (eol == std::string::npos) eol = text.size();
        line += text.substr(at, eol - at);
        at = eol + 1;
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.back() == '\\' && line.find('=') != std::string::npos) {
            line.pop_back();  // a value continued on the next line
            continue;
        }
        if (line.rfind("[", 0) == 0) {
            key = label + path + "\\" + line.substr(1, line.rfind(']') - 1);
            out["K " + key] = "";
        } else if (!line.empty() && line[0] != '#' && line[0] != ';' && !key.empty()) {
            const size_t eq = line.find("\"=") != std::string::npos ? line.find("\"=") + 1 : line.find('=');
            out["V " + key + "\\" + line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
        }
        line.clear();
    }
}


// The subkeys' names of a root key.
std::vector<std::string> SubKeys(HKEY root)
{
    std::vector<std::string> out;
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD cch = sizeof name;
        if (RegEnumKeyExA(root, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        out.emplace_back(name, cch);
    }
    return out;
}

// Every service the manager lists, with its type, start type and image.
void ReadServices(Snapshot& out)
{
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
    ASSERT_NE(scm, nullptr);
    std::vector<BYTE> buf(256 * 1024);
    DWORD need = 0, count = 0, resume = 0;
    ASSERT_TRUE(EnumServicesStatusA(scm, SERVICE_WIN32 | SERVICE_DRIVER, SERVICE_STATE_ALL,
                                    reinterpret_cast<ENUM_SERVICE_STATUSA*>(buf.data()), DWORD(buf.size()), &need,
                                    &count, &resume));
    auto* list = reinterpret_cast<ENUM_SERVICE_STATUSA*>(buf.data());
    for (DWORD i = 0; i < count; ++i) out[std::string("S ") + list[i].lpServiceName] = list[i].lpDisplayName;
    CloseServiceHandle(scm);
}

void ReadFolder(const std::string& folder, Snapshot& out, bool deep)
{
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((folder + "*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const std::string name = fd.cFileName;
        if (name == "." || name == "..") continue;
        const std::string path = folder + name;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out["D " + path] = packagekit::DaclOf(path);
            if (deep) ReadFolder(path + "\\", out, deep);
        } else {
            out["F " + path] = packagekit::DaclOf(path);
        }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
}

std::string Lower(std::string s)
{
    for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Where an installation puts things: the whole registry (every branch of
// the machine's, the secrets and rights of SECURITY included, and every
// user's), the services, the program folders and the installer's cache
// whole, the drive's, the Windows folder's and the system folder's own
// entries, each file and folder with its access list. (Shares are the
// server service's registry values.)
Snapshot Take(const std::vector<std::string>& skipFolders)
{
    Snapshot s, files;
    for (const std::string& branch : SubKeys(HKEY_LOCAL_MACHINE)) ReadKey(HKEY_LOCAL_MACHINE, branch, s);
    for (const std::string& user : SubKeys(HKEY_USERS)) ReadKey(HKEY_USERS, user, s, "HKU\\");
    ReadServices(s);
    const struct {
        const char* folder;
        bool deep;
    } roots[] = {{"C:\\", false},          {"C:\\windows\\", false},          {"C:\\windows\\system32\\", false},
                 {"C:\\Program Files\\", true}, {"C:\\Program Files (x86)\\", true}, {"C:\\windows\\Installer\\", true},
                 {"C:\\ProgramData\\", true}};
    for (const auto& r : roots) ReadFolder(r.folder, files, r.deep);
    for (const auto& [k, v] : files) {
        bool skip = false;
        for (const std::string& f : skipFolders) skip = skip || Lower(k.substr(2)).rfind(Lower(f), 0) == 0;
        if (!skip) s[k] = v;
    }
    return s;
}

// Not the product's: the stand-ins' own records of their runs (the body-scan
// program's journal beside it, the scanner's run list, the outside log
// database's folder), the empty keys Windows Installer keeps for itself (the
// machine's and the installing user's), the empty containers of the LSA
// stand-in's accounts and secrets (every SECURITY hive has both), MAPI's
// empty container of profiles, and the Exchange Administrator's defaults
// that the MAPI session writes into the installing user's hive as the
// Administrator itself does.
bool NotTheProducts(const std::string& entry)
{
    const std::string l = Lower(entry);
    // Compared with each separator single (a saved branch's key names double them).
    std::string n;
    for (char c : l)
        if (c != '\\' || n.empty() || n.back() != '\\') n += c;
    if (n == "k security\\cvxlsa\\accounts" || n == "k security\\cvxlsa\\secrets") return true;
    if (n.rfind("k hku\\", 0) == 0 || n.rfind("v hku\\", 0) == 0) {
        const size_t sep = n.find('\\', 6);
        const std::string rest = sep == std::string::npos ? "" : n.substr(sep + 1);
        for (const char* head : {"software\\microsoft\\installer\\", "software\\microsoft\\exchange\\msexchangeadmincommon"})
            if (rest.rfind(head, 0) == 0) return true;
        if (n[0] == 'k' && rest == "software\\microsoft\\windows nt\\currentversion\\windows messaging subsystem\\profiles")
            return true;
    }
    for (const char* tail : {"\\gadrelin.journal", "\\brelm.runs"})
        if (l.size() > strlen(tail) && l.compare(l.size() - strlen(tail), std::string::npos, tail) == 0) return true;
    return l.rfind("d c:\\windows\\zytlog", 0) == 0 || l.rfind("f c:\\windows\\zytlog\\", 0) == 0 ||
           l == "d c:\\windows\\installer" ||
           l.rfind("k software\\microsoft\\\\windows\\\\currentversion\\\\installer\\\\", 0) == 0;
}

// What is in one snapshot and not (or otherwise) in the other; a folder
// that holds only what is not the product's counts as empty.
std::vector<std::string> Diff(const Snapshot& before, const Snapshot& after)
{
    std::vector<std::string> added;
    for (const auto& [k, v] : after)
        if (!before.count(k) && !NotTheProducts(k)) added.push_back(k);
    std::vector<std::string> d;
    for (const std::string& k : added) {
        bool holdsOthers = k.rfind("D ", 0) != 0;
        for (const std::string& o : added)
            holdsOthers = holdsOthers || (o.rfind("F ", 0) == 0 && o.substr(2).rfind(k.substr(2) + "\\", 0) == 0);
        if (holdsOthers) d.push_back("+ " + k);
    }
    for (const auto& [k, v] : after) {
        auto it = before.find(k);
        if (it != before.end() && it->second != v) d.push_back("~ " + k);
    }
    for (const auto& [k, v] : before)
        if (!after.count(k)) d.push_back("- " + k);
    return d;
}

bool ServiceExists(const char* name)
{
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE h = scm ? OpenServiceA(scm, name, SERVICE_QUERY_STATUS) : nullptr;
    if (h) CloseServiceHandle(h);
    if (scm) CloseServiceHandle(scm);
    return h != nullptr;
}

using packagekit::RunMsiexec;
using packagekit::TempFolder;

}  // namespace

TEST(UninstallPackage, RemovalLeavesThePrefixAsItWasBeforeTheInstallation)
{
    const std::string server = testkit::ComputerName();
    ASSERT_TRUE(EnableBackupPrivilege());
    ASSERT_TRUE(testkit::StartAndWait("MSExchangeIS"));
    // The set-up's and the removal's logs are the administrator's to read:
    // they stay in the temporary folder, as do this test's own files.
    const std::vector<std::string> skip = {TempFolder(), "C:\\windows\\temp\\"};
    const Snapshot before = Take(skip);

    std::string log;
    ASSERT_EQ(RunMsiexec("/i \"" + packagekit::Package() + "\" SERVICE_USER=" + packagekit::User(), &log), 0) << log;
    for (const char* service : {"Mirlo32Service", "RODAZService", "GadrelinService"})
        EXPECT_TRUE(ServiceExists(service)) << service;
    EXPECT_TRUE(testkit::WaitServiceState("Mirlo32Service", SERVICE_RUNNING));
    EXPECT_FALSE(testkit::GetString("SYSTEM\\CurrentControlSet\\Services\\MSExchangeIS\\Pestscan", "Library").empty());
    LibraryForm form;
    for (const char* cls : {kSummaryFormClass, kReportFormClass}) EXPECT_EQ(ResolveLibraryForm(cls, &form), S_OK) << cls;

    ASSERT_EQ(RunMsiexec("/x \"" + packagekit::Package() + "\"", &log), 0) << log;
    const std::string removal = testkit::ReadWholeFile(TempFolder() + "CvxUinst.log");
    for (const char* service :
         {"Mirlo32Service", "RODAZService", "GadrelinService", "QuilseSvcPre", "QuilseSvcPost"})
        EXPECT_FALSE(ServiceExists(service)) << service << "\n" << removal;
    for (const char* value : {"Library", "Enabled", "Vendor", "Version"})
        EXPECT_FALSE(testkit::HasValue("SYSTEM\\CurrentControlSet\\Services\\MSExchangeIS\\Pestscan", value)) << value;
    // The store runs again, on the real ESE library.
    EXPECT_TRUE(testkit::WaitServiceState("MSExchangeIS", SERVICE_RUNNING));
    // The server's administration object and the agent are gone.
    const Site site = ReadSite(server);
    EXPECT_EQ(ReadAttribute(server, site.serverDN + "/cn=ZytSAdm5", "Object-Class"), "");
    EXPECT_EQ(ReadAttribute(server, AgentDN(server, site), "Object-Class"), "");
    // The forms are out of the organisation forms library.
    EXPECT_NE(removal.find("Removing the organisation forms - OK."), std::string::npos) << removal;
    for (const char* cls : {kSummaryFormClass, kReportFormClass})
        EXPECT_EQ(ResolveLibraryForm(cls, &form), MAPI_E_NOT_FOUND) << cls;

    const Snapshot after = Take(skip);
    const std::vector<std::string> left = Diff(before, after);
    std::string text;
    for (const std::string& l : left) text += l + "\n";
    EXPECT_TRUE(left.empty()) << text << "\n" << removal;
}
