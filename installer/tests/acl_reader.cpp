// Test helper: prints the access list of a directory object's security
// descriptor, one line per entry: "allow|deny|other MASK DOMAIN\name" (the
// SID's text when it does not resolve). Another process than the one that
// wrote it, with the account look-ups of this machine.
//   cvxinst_acl_reader DN
#include <dapi.h>
#include <sddl.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    HMODULE h = LoadLibraryA("dapi.dll");
    auto start = reinterpret_cast<decltype(&DAPIStartA)>(reinterpret_cast<void (*)()>(GetProcAddress(h, "DAPIStartA")));
    auto read = reinterpret_cast<decltype(&DAPIReadA)>(reinterpret_cast<void (*)()>(GetProcAddress(h, "DAPIReadA")));
    if (!start || !read) return 3;
    char server[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD cch = sizeof server;
    GetComputerNameA(server, &cch);
    DAPI_PARMSA parms = {};
    parms.dwDAPISignature = DAPI_SIGNATURE;
    parms.pszDSAName = server;
    DAPI_HANDLE session = nullptr;
    if (start(&session, &parms)) return 4;
    char attr[] = "NT-Security-Descriptor";
    ATT_VALUE name = {DAPI_STRING8, {}, UINT(sizeof attr - 1), nullptr};
    name.Value.pszA = attr;
    DAPI_ENTRY names = {1, VALUE_ARRAY, &name};
    PDAPI_ENTRY values = nullptr, attrs = nullptr;
    if (read(session, 0, argv[1], &names, &values, &attrs) || !values || values->rgEntryValues[0].DapiType != DAPI_BINARY)
        return 5;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(values->rgEntryValues[0].Value.lpBinary, &present, &dacl, &defaulted) || !dacl)
        return 6;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) return 7;
        char nm[256], dom[256];
        DWORD cn = sizeof nm, cd = sizeof dom;
        SID_NAME_USE use;
        std::string who;
        if (LookupAccountSidA(server, &ace->SidStart, nm, &cn, dom, &cd, &use)) {
            who = std::string(dom) + "\\" + nm;
        } else {
            LPSTR text = nullptr;
            ConvertSidToStringSidA(&ace->SidStart, &text);
            who = text ? text : "?";
            LocalFree(text);
        }
        const char* kind = ace->Header.AceType == 0 ? "allow" : ace->Header.AceType == 1 ? "deny" : "other";
        std::printf("%s %08lx %s\n", kind, static_cast<unsigned long>(ace->Mask), who.c_str());
    }
    return 0;
}
