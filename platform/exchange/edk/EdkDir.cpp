// The kit's directory listings over the directory service's pipe (the
// address book's directory access, AddrBookDir).
#include "Edk.h"

#include "AddrBookDir.h"

#include <cstring>

namespace {

// NUL-terminated texts ended by an empty one, in a GlobalAlloc block.
HRESULT MultiString(const std::vector<std::string>& texts, LPSTR* out) {
    // One byte for the closing empty text, then each text with its terminator: "a" and "bc" need 1
    // + 2 + 3 = 6 bytes. An empty list gives a block of a single NUL.
    size_t n = 1;
    for (const auto& t : texts) n += t.size() + 1;
    auto* p = static_cast<char*>(GlobalAlloc(GMEM_FIXED, n));
    if (!p) return E_OUTOFMEMORY;
    char* at = p;
    for (const auto& t : texts) {
        std::memcpy(at, t.c_str(), t.size() + 1);
        at += t.size() + 1;
    }
    *at = '\0';
    *out = p;
    return S_OK;
}

// The server name is only checked here; the listing itself takes the base DN, the depth and the
// classes.
HRESULT List(LPCSTR server, LPCSTR base, bool subtree, const std::vector<std::string>& classes,
             std::vector<ab::DirObject>& out) {
    dir::SiteInfo site;  // the server must be one of the directory's
    HRESULT hr = ab::DirSiteInfo(server ? server : "", site);
    if (FAILED(hr)) return hr;
    return ab::DirListObjects(base, subtree, classes, out);
}

}  // namespace

HRESULT HrEnumContainers(LPCSTR lpszServer, LPCSTR lpszBaseDN, BOOL fSubtree, LPSTR* lppszContainers) {
    if (!lpszBaseDN || !lppszContainers) return E_INVALIDARG;
    *lppszContainers = nullptr;
    std::vector<ab::DirObject> found;
    HRESULT hr = List(lpszServer, lpszBaseDN, fSubtree != FALSE, {"Container"}, found);
    if (FAILED(hr)) return hr;
    std::vector<std::string> dns;
    // The DNs are copied in the order found, and no match still yields a valid, empty block.
    for (const auto& o : found) dns.push_back(o.dn);
    return MultiString(dns, lppszContainers);
}

HRESULT HrEnumDirObjects(LPCSTR lpszServer, LPCSTR lpszBaseDN, ULONG ulFlags, LPCSTR* rgpszClasses, LPSTR* lppszDNs,
                         LPSTR* lppszNames) {
    if (!lpszBaseDN || !lppszDNs || !lppszNames) return E_INVALIDARG;
    *lppszDNs = *lppszNames = nullptr;
    std::vector<std::string> classes;
    // A null list and a list holding only the null terminator both leave `classes` empty, which
    // asks for every class.
    for (LPCSTR* c = rgpszClasses; c && *c; ++c) classes.emplace_back(*c);
    std::vector<ab::DirObject> found;
    HRESULT hr = List(lpszServer, lpszBaseDN, (ulFlags & kEdkExportSubtree) != 0, classes, found);
    if (FAILED(hr)) return hr;
    std::vector<std::string> dns, names;
    for (const auto& o : found) {
        dns.push_back(o.dn);
        // Pushed in step with the DN so that equal positions belong together. An object without
        // the value adds an empty text inside the block, so a reader must count along with the DNs
        // instead of stopping there.
        names.push_back(o.Text("Admin-Display-Name"));
    }
    if (FAILED(hr = MultiString(dns, lppszDNs))) return hr;
    if (FAILED(hr = MultiString(names, lppszNames))) {
        // The caller gets both blocks or neither.
        GlobalFree(*lppszDNs);
        *lppszDNs = nullptr;
    }
    return hr;
}
