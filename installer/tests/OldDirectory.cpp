// Test support: see OldDirectory.h.
#include "OldDirectory.h"

#include <gtest/gtest.h>

#include <afx.h>
#include <dapi.h>

#include "AVSess.h"
#include "Edk.h"

// Writes the old version's object below the server's object.
void WriteOldObject(const std::string& server, const char* name, std::vector<oldfix::Blob> values) {
    // These strings must outlive the session set-up, because parms keeps raw pointers into their
    // buffers. For a server SRV1 the container becomes /CN=CONFIGURATION/CN=SERVERS/CN=SRV1.
    CString dsa = server.c_str(), container = (std::string("/CN=CONFIGURATION/CN=SERVERS/CN=") + server).c_str();
    DAPI_PARMSA parms{};
    parms.dwDAPISignature = DAPI_SIGNATURE;
    parms.dwFlags = 0x00800000;
    parms.pszDSAName = dsa.GetBuffer(0);
    parms.pszContainer = container.GetBuffer(0);
    DAPI_HANDLE h = nullptr;
    PDAPI_EVENTA e = DAPIStart(&h, &parms);
    // DAPI returns null on success and otherwise an event describing the error. The assertion
    // leaves the function here, so nothing below runs without a session.
    ASSERT_EQ(e, nullptr);
    const char* names[] = {"Object-Class", "Directory Name", "Extension-Data"};
    // The two arrays run in parallel: n[i] names the attribute that v[i] sets.
    ATT_VALUE n[3] = {}, v[3] = {};
    for (int i = 0; i < 3; ++i) {
        n[i].DapiType = DAPI_STRING8;
        n[i].Value.pszA = const_cast<LPSTR>(names[i]);
        n[i].size = UINT(strlen(names[i]));
    }
    v[0].DapiType = v[1].DapiType = DAPI_STRING8;
    v[0].Value.pszA = const_cast<LPSTR>("Exchange-Admin-Service");
    v[0].size = 22;
    v[1].Value.pszA = const_cast<LPSTR>(name);
    v[1].size = UINT(strlen(name));
    // A multi-valued attribute is a linked list of values. The vector gets its full size at once
    // because the links point into it, and resizing it later would break them.
    std::vector<ATT_VALUE> chain(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        chain[i].DapiType = DAPI_BINARY;
        chain[i].Value.lpBinary = values[i].data();
        chain[i].size = UINT(values[i].size());
        chain[i].pNextValue = i + 1 < values.size() ? &chain[i + 1] : nullptr;
    }
    // The entry holds a copy of the first link, which still points to chain[1]. Three blobs thus
    // go out as v[2], chain[1], chain[2]. The caller must pass at least one value.
    v[2] = chain[0];
    DAPI_ENTRY en{3, VALUE_ARRAY, n}, ev{3, VALUE_ARRAY, v};
    e = DAPIWrite(h, 0x30800000, &en, &ev, nullptr, nullptr, nullptr);
    // Expecting instead of asserting lets the event be freed and the session closed after a failed
    // write.
    EXPECT_EQ(e, nullptr);
    if (e) DAPIFreeMemory(e);
    DAPIEnd(&h);
}



// Returns empty strings when the site cannot be read, and only an empty container when just the
// enumeration fails or finds no match.
Site ReadSite(const std::string& server) {
    Site s;
    PDAPI_SITE_INFOA info = nullptr;
    if (PDAPI_EVENTA e = DAPIGetSiteInfoA(0, const_cast<LPSTR>(server.c_str()), &info)) {
        DAPIFreeMemory(e);
        return s;
    }
    s.dn = info->pszSiteDN;
    s.site = info->pszSite;
    s.serverDN = info->pszServerDN;
    DAPIFreeMemory(info);
    LPSTR list = nullptr;
    if (SUCCEEDED(HrEnumContainers(server.c_str(), s.dn.c_str(), TRUE, &list))) {
        // The list is a run of null-terminated names closed by an empty one. The first name
        // without "Configuration" wins, and the comparison is case-sensitive.
        for (LPCSTR c = list; *c; c += strlen(c) + 1)
            if (!strstr(c, "Configuration")) {
                s.container = c;
                break;
            }
        GlobalFree(list);
    }
    return s;
}

std::string ReadAttribute(const std::string& server, const std::string& dn, const char* attribute) {
    DAPI_PARMSA parms{};
    parms.dwDAPISignature = DAPI_SIGNATURE;
    parms.pszDSAName = const_cast<LPSTR>(server.c_str());
    DAPI_HANDLE h = nullptr;
    if (PDAPI_EVENTA e = DAPIStart(&h, &parms)) {
        DAPIFreeMemory(e);
        return "";
    }
    ATT_VALUE name{};
    name.DapiType = DAPI_STRING8;
    name.Value.pszA = const_cast<LPSTR>(attribute);
    name.size = UINT(strlen(attribute));
    DAPI_ENTRY list{1, VALUE_ARRAY, &name};
    PDAPI_ENTRY values = nullptr, attrs = nullptr;
    std::string out;
    PDAPI_EVENTA e = DAPIRead(h, 0, const_cast<LPSTR>(dn.c_str()), &list, &values, &attrs);
    if (!e && values && values->unAttributes) {
        const ATT_VALUE& v = values->rgEntryValues[0];
        // Only the first value is read. A value of another type gives "?", so a test can tell it
        // from a missing one.
        if (v.DapiType == DAPI_STRING8 && v.Value.pszA) out = v.Value.pszA;
        else if (v.DapiType == DAPI_BOOL || v.DapiType == DAPI_INT) out = std::to_string(v.Value.iValue);
        else if (v.DapiType != DAPI_NO_VALUE) out = "?";
    }
    if (e) DAPIFreeMemory(e);
    if (values) DAPIFreeMemory(values);
    if (attrs) DAPIFreeMemory(attrs);
    DAPIEnd(&h);
    return out;
}


namespace {
const char* const kExtensions[] = {"ZytSAdm", "TRSKUAdm"};
const char* const kMachines[] = {"i386", "Alpha"};
}  // namespace

// With container /o=Org/ou=Site/cn=Recipients, site Site and server SRV1 this gives
// /o=Org/ou=Site/cn=Recipients/cn=ZYTSiteSRV1.
std::string AgentDN(const std::string& server, const Site& site) {
    return site.container + "/cn=ZYT" + site.site + server;
}

void Install45Leftovers(const std::string& server, const Site& site) {
    for (const char* name : kExtensions)
        for (const char* machine : kMachines)
            ASSERT_EQ(HrInstallAdminExtension(server.c_str(), site.dn.c_str(), name, name, 4, 5, "X.DLL", machine), S_OK);
    // Must be built exactly as in AgentDN, or the tests would look for the mailbox under another
    // name.
    std::string alias = "ZYT" + site.site + server;
    // The header and the row are matched by position, nine tab-separated columns each;
    // Extension-Name occurs twice and gets the alias both times.
    ASSERT_EQ(AVSess::hrMyEDKImportObject(server.c_str(), site.container.c_str(),
                                          "Obj-Class\tMode\tCommon-Name\tExtension-Name\tDisplay-Name\tDelivery-Mechanism\t"
                                          "Home-Server\tExtension-Name\tHide-From-Address-Book",
                                          ("Mailbox-Agent\tUpdate\t" + alias + "\t" + alias + "\tOld 4.5 Agent\t0\t" + server +
                                           "\t" + alias + "\t0").c_str()),
              S_OK);
}

bool RegistrationsGone(const std::string& server, const Site& site) {
    // Only a definite "not found" counts as gone, so a directory that cannot be asked is not taken
    // for a successful removal.
    for (const char* name : kExtensions)
        for (const char* machine : kMachines)
            if (HrAdminExtensionExists(server.c_str(), site.dn.c_str(), name, machine) != MAPI_E_NOT_FOUND) return false;
    return true;
}
