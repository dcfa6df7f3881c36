// A program that runs one store-control call in a process of its own, so a
// test can switch the trace file on before the process starts:
//   storectl_probe drives RESOURCE   CClusterResource::GetDriveLetters (exit: its result)
//   storectl_probe clustername       AvVersions_GetClusterName on this computer (exit: low word of the result)
#include "ClusterManager.h"
#include "StoreControl.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc >= 3 && strcmp(argv[1], "drives") == 0) {
        CClusterManager manager;
        HCLUSTER c = CClusterManager::OpenCluster(nullptr);
        if (!c) return 100;
        CClusterResource r(CClusterManager::OpenClusterResource(c, argv[2]));
        CStringArray drives;
        int n = CClusterResource::GetDriveLetters(r.m_hResource, drives);
        for (int i = 0; i < drives.GetSize(); ++i) printf("%s\n", static_cast<LPCSTR>(drives[i]));
        CClusterManager::CloseCluster(c);
        return n;
    }
    if (argc >= 2 && strcmp(argv[1], "clustername") == 0) {
        char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
        DWORD cch = sizeof name;
        GetComputerNameA(name, &cch);
        return static_cast<int>(AvVersions_GetClusterName(name, sizeof name) & 0xFFFF);
    }
    return 2;
}
