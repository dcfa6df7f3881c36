// The kit's routines for the Exchange Administrator's extension objects
// ("Admin-Extension" below the site's "/cn=Configuration/cn=Add-Ins"), over
// the directory service's pipe.
#include "Edk.h"

#include "AddrBookDir.h"

#include <string>

namespace {

// Looks up, writes and deletes Administrator extension objects by a distinguished name built from
// site, extension name and machine type. Each routine first builds the name, then has the
// directory confirm the server, and only then reads or writes. The limit here applies to the
// container and the common name separately, and exactly 2048 characters still pass.
constexpr size_t kMaxName = 2048;

// The extension object's DN; false when a part is too long.
bool ExtensionDN(LPCSTR siteDN, LPCSTR name, LPCSTR machine, std::string& dn) {
    if (!siteDN || !name || !machine) return false;
    std::string container = std::string(siteDN) + "/cn=Configuration/cn=Add-Ins";
    std::string cn = std::string(name) + ":" + machine;
    if (container.size() > kMaxName || cn.size() > kMaxName) return false;
    dn = container + "/cn=" + cn;
    return true;
}

// The server name is used for this check alone; the later reads and writes take only the DN. Null
// is passed as an empty name.
HRESULT CheckServer(LPCSTR server) {
    dir::SiteInfo site;
    return ab::DirSiteInfo(server ? server : "", site);
}

}  // namespace

HRESULT HrAdminExtensionExists(LPCSTR lpszServer, LPCSTR lpszSiteDN, LPCSTR lpszExtensionName, LPCSTR lpszMachine) {
    std::string dn;
    if (!ExtensionDN(lpszSiteDN, lpszExtensionName, lpszMachine, dn)) return E_FAIL;
    HRESULT hr = CheckServer(lpszServer);
    if (FAILED(hr)) return hr;
    ab::DirObject o;
    if (FAILED(hr = ab::DirReadObject(dn, o))) return hr;
    // An object of another class under the same DN counts as no extension.
    return dir::EqualNoCase(o.Class(), "Admin-Extension") ? S_OK : MAPI_E_NOT_FOUND;
}

HRESULT HrInstallAdminExtension(LPCSTR lpszServer, LPCSTR lpszSiteDN, LPCSTR lpszDisplayName,
                                LPCSTR lpszExtensionName, DWORD dwFileVersionMS, DWORD dwFileVersionLS,
                                LPCSTR lpszExtensionDll, LPCSTR lpszMachine) {
    std::string dn;
    // A null DLL name is refused, while a null display name is stored as an empty text.
    if (!ExtensionDN(lpszSiteDN, lpszExtensionName, lpszMachine, dn) || !lpszExtensionDll) return E_FAIL;
    HRESULT hr = CheckServer(lpszServer);
    if (FAILED(hr)) return hr;
    std::vector<uint8_t> version;
    // Low half first, lowest byte first: MS 0x00050000 and LS 0x07D00001 give 01 00 D0 07 00 00 05
    // 00.
    for (DWORD part : {dwFileVersionLS, dwFileVersionMS})
        for (int i = 0; i < 4; ++i) version.push_back(uint8_t(part >> (8 * i)));
    const std::vector<dir::Attribute> attrs = {
        {"Admin-Display-Name", {dir::Value::Text(lpszDisplayName ? lpszDisplayName : "")}},
        {"Admin-Extension-Dll", {dir::Value::Text(lpszExtensionDll)}},
        {"File-Version", {dir::Value::Binary(version)}},
    };
    // Write errors are folded into E_FAIL, unlike those of the server check, which are returned
    // unchanged.
    return SUCCEEDED(ab::DirWriteObject(dir::WriteMode::Update, dn, "Admin-Extension", attrs)) ? S_OK : E_FAIL;
}

HRESULT HrRemoveAdminExtension(LPCSTR lpszServer, LPCSTR lpszSiteDN, LPCSTR lpszExtensionName, LPCSTR lpszMachine) {
    std::string dn;
    if (!ExtensionDN(lpszSiteDN, lpszExtensionName, lpszMachine, dn)) return E_FAIL;
    HRESULT hr = CheckServer(lpszServer);
    if (FAILED(hr)) return hr;
    return SUCCEEDED(ab::DirWriteObject(dir::WriteMode::Delete, dn, "", {})) ? S_OK : E_FAIL;
}
