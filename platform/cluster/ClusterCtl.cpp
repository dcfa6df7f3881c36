// clusterctl.exe: sets up and shows the cluster database from the command
// line, for tests and the demo. Several commands may be joined with "+".
//   clusterctl create NAME [NODE...] | destroy | node NAME
//   clusterctl group NAME [OWNER] | owner GROUP NODE
//   clusterctl resource NAME TYPE GROUP | service NAME GROUP SERVICE
//   clusterctl netname NAME GROUP NETNAME | disk NAME GROUP DRIVE...
//   clusterctl prop RES private|common PROP sz|dword VALUE
//   clusterctl depend RES ON | state RES online|offline|failed
//   clusterctl online RES | offline RES | show
// Exit code: 0, or the Win32 error of the first failing command.
#include "ClusterSetup.h"
#include "ResourceControl.h"
#include <shellapi.h>
#include <cstdio>
#include <cwchar>

using namespace cvxclus;

namespace {

void Out(const std::wstring& s) { std::fputs(ToUtf8(s).c_str(), stdout); }

DWORD Show()
{
    ClusterDb db;
    if (DWORD e = ReadDatabase(db)) return e;
    Out(L"cluster " + db.name + L"\n");
    for (const auto& n : db.nodes) Out(L"node " + n + L"\n");
    for (const auto& g : db.groups) Out(L"group " + g.name + L" owner " + g.owner + L"\n");
    for (const auto& r : db.resources) {
        Out(L"resource " + r.name + L" type " + r.type + L" group " + r.group + L" state " +
            std::to_wstring(ShownState(r)) + L"\n");
        for (const auto& p : r.privateProps) {
            if (auto t = PropertyText(p)) Out(L"  private " + p.name + L" = " + *t + L"\n");
            else if (auto d = PropertyDword(p)) Out(L"  private " + p.name + L" = " + std::to_wstring(*d) + L"\n");
        }
        for (const auto& p : r.commonProps)
            if (auto d = PropertyDword(p)) Out(L"  common " + p.name + L" = " + std::to_wstring(*d) + L"\n");
        for (const auto& d : r.dependsOn) Out(L"  depends on " + d + L"\n");
        for (const auto& c : r.checkpoints) Out(L"  checkpoint " + c + L"\n");
        for (const auto& d : r.drives) Out(L"  drive " + d + L"\n");
    }
    return 0;
}

DWORD Run(const std::vector<std::wstring>& a)
{
    auto n = a.size();
    const std::wstring& cmd = a[0];
    if (cmd == L"create" && n >= 2) return CreateCluster(a[1], std::vector<std::wstring>(a.begin() + 2, a.end()));
    if (cmd == L"destroy" && n == 1) return DestroyCluster();
    if (cmd == L"node" && n == 2) return AddNode(a[1]);
    if (cmd == L"group" && (n == 2 || n == 3)) return AddGroup(a[1], n == 3 ? a[2] : L"");
    if (cmd == L"owner" && n == 3) return SetGroupOwner(a[1], a[2]);
    if (cmd == L"resource" && n == 4) return AddResource(a[1], a[2], a[3]);
    if (cmd == L"service" && n == 4) return AddServiceResource(a[1], a[2], a[3]);
    if (cmd == L"netname" && n == 4) return AddNetworkNameResource(a[1], a[2], a[3]);
    if (cmd == L"disk" && n >= 3) return AddDiskResource(a[1], a[2], std::vector<std::wstring>(a.begin() + 3, a.end()));
    if (cmd == L"prop" && n == 6 && (a[2] == L"private" || a[2] == L"common")) {
        if (a[4] == L"sz") return SetResourceProperty(a[1], a[2] == L"private", StringProperty(a[3], a[5]));
        if (a[4] == L"dword") {
            wchar_t* end = nullptr;
            unsigned long v = std::wcstoul(a[5].c_str(), &end, 0);
            if (!end || *end) return ERROR_INVALID_PARAMETER;
            return SetResourceProperty(a[1], a[2] == L"private", DwordProperty(a[3], static_cast<DWORD>(v)));
        }
    }
    if (cmd == L"depend" && n == 3) return AddDependency(a[1], a[2]);
    if (cmd == L"state" && n == 3) {
        if (a[2] == L"online") return SetResourceState(a[1], 2);
        if (a[2] == L"offline") return SetResourceState(a[1], 3);
        if (a[2] == L"failed") return SetResourceState(a[1], 4);
    }
    if (cmd == L"online" && n == 2) return OnlineResource(a[1]);
    if (cmd == L"offline" && n == 2) return OfflineResource(a[1]);
    if (cmd == L"show" && n == 1) return Show();
    std::fprintf(stderr, "clusterctl: bad command: %s\n", ToUtf8(cmd).c_str());
    return ERROR_INVALID_PARAMETER;
}

} // namespace

int main()
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2) {
        std::fprintf(stderr, "usage: clusterctl COMMAND [ARGS] [+ COMMAND [ARGS]]...\n");
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<std::wstring> cmd;
    for (int i = 1; i <= argc; ++i) {
        if (i == argc || std::wstring(argv[i]) == L"+") {
            if (cmd.empty()) continue;
            if (DWORD e = Run(cmd)) {
                std::fprintf(stderr, "clusterctl: %s failed with %lu\n", ToUtf8(cmd[0]).c_str(), e);
                return static_cast<int>(e);
            }
            cmd.clear();
            continue;
        }
        cmd.push_back(argv[i]);
    }
    LocalFree(argv);
    return 0;
}
