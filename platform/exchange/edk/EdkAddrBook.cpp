// The kit's address-book routines over MAPI calls.
#include "Edk.h"

#include "AddrBookEntryId.h"
#include "AddrBookTags.h"

#include <mapiutil.h>

#include <cstring>
#include <string>

// Turns directory names into address-book entry ids and reads an entry's proxy addresses. Both
// routines go through the caller's address book: the first encodes an id and opens it to learn
// whether the object exists, the second opens an entry and reads its multi-valued proxy property.
// Outputs are cleared once the parameters pass and set only on success, each in a MAPI buffer of
// its own.
HRESULT HrCreateDirEntryIdEx(LPADRBOOK lpAdrBook, LPCSTR lpszAddress, ULONG* lpcbeid, LPENTRYID* lppeid) {
    if (!lpAdrBook || !lpszAddress || !lpcbeid || !lppeid) return MAPI_E_INVALID_PARAMETER;
    *lpcbeid = 0;
    *lppeid = nullptr;
    std::string dn = lpszAddress;
    if (dn.size() >= 3 && lstrcmpiA(dn.substr(0, 3).c_str(), "EX:") == 0) dn.erase(0, 3);
    std::vector<uint8_t> id = ab::EncodeDirEntryId(ab::kDtMailUser, dn);
    // The address book decides whether the name is one of its entries.
    ULONG type = 0;
    LPUNKNOWN entry = nullptr;
    HRESULT hr = lpAdrBook->OpenEntry(ULONG(id.size()), reinterpret_cast<LPENTRYID>(id.data()), nullptr, 0, &type,
                                      &entry);
    if (FAILED(hr)) return hr;
    // The open serves only as an existence check; the caller gets the encoded id.
    entry->Release();
    LPVOID buf = nullptr;
    if (FAILED(hr = MAPIAllocateBuffer(ULONG(id.size()), &buf))) return hr;
    std::memcpy(buf, id.data(), id.size());
    *lpcbeid = ULONG(id.size());
    *lppeid = static_cast<LPENTRYID>(buf);
    return S_OK;
}

HRESULT HrGetProxyAddress(LPADRBOOK lpAdrBook, ULONG cbeid, LPENTRYID lpeid, LPCSTR lpszType, LPSTR* lppszAddress) {
    if (!lpAdrBook || !lpeid || !lpszType || !lppszAddress) return MAPI_E_INVALID_PARAMETER;
    *lppszAddress = nullptr;
    ULONG type = 0;
    LPMAPIPROP entry = nullptr;
    HRESULT hr = lpAdrBook->OpenEntry(cbeid, lpeid, nullptr, 0, &type, reinterpret_cast<LPUNKNOWN*>(&entry));
    if (FAILED(hr)) return hr;
    LPSPropValue proxies = nullptr;
    hr = HrGetOneProp(entry, ab::kPrProxyAddresses, &proxies);
    // The values sit in their own MAPI buffer, so the entry can go before they are read.
    entry->Release();
    if (FAILED(hr)) return hr;
    // "SMTP:" is the primary address, "smtp:" a secondary one.
    const size_t n = std::strlen(lpszType);
    auto ofType = [&](const char* p) {
        // The length test comes first so that p[n] lies inside the text, and a bare "SMTP:" still
        // passes.
        return p && std::strlen(p) > n && p[n] == ':' &&
               CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, p, int(n), lpszType, int(n)) == CSTR_EQUAL;
    };
    auto isPrimary = [&](const char* p) {
        for (size_t k = 0; k < n; ++k)
            if (p[k] >= 'a' && p[k] <= 'z') return false;
        return true;
    };
    const char* primary = nullptr;
    const char* first = nullptr;
    for (ULONG i = 0; i < proxies->Value.MVszA.cValues; ++i) {
        const char* p = proxies->Value.MVszA.lppszA[i];
        if (!ofType(p)) continue;
        if (!first) first = p;
        if (!primary && isPrimary(p)) primary = p;
    }
    // With "smtp:a@x" and then "SMTP:b@x", `first` is the former and `primary` the latter, so
    // "b@x" is returned.
    const char* pick = primary ? primary : first;
    if (!pick) {
        MAPIFreeBuffer(proxies);
        return MAPI_E_NOT_FOUND;
    }
    // `address` points into `proxies`, which therefore stays allocated until the copy is made.
    const char* address = pick + n + 1;
    LPVOID buf = nullptr;
    hr = MAPIAllocateBuffer(ULONG(std::strlen(address) + 1), &buf);
    if (SUCCEEDED(hr)) {
        std::strcpy(static_cast<char*>(buf), address);
        *lppszAddress = static_cast<LPSTR>(buf);
    }
    MAPIFreeBuffer(proxies);
    return hr;
}
