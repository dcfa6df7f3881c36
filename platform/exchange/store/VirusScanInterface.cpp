// The store's scan-DLL binding and its nine support callbacks.
#include "VirusScanInterface.h"

#include "../ExchangeNames.h"

#include <algorithm>
#include <cstring>

namespace {

// The item the DLL works on during one DavodIruzAndClean2 call.
struct Item {
    std::vector<uint8_t> data;
    size_t readPos = 0, writePos = 0;
    std::u16string name;
    bool renamed = false;
};
thread_local Item* t_item = nullptr;

DWORD WINAPI SupVersion() { return 1; }
void* WINAPI SupAlloc(DWORD cb) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, cb ? cb : 1); }
void* WINAPI SupRealloc(void* pv, DWORD cb)
{
    return pv ? HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, pv, cb ? cb : 1) : SupAlloc(cb);
}
DWORD WINAPI SupFree(void* pv) { return pv && HeapFree(GetProcessHeap(), 0, pv) ? 0 : 1; }
DWORD WINAPI SupSize() { return t_item ? static_cast<DWORD>(t_item->data.size()) : 0; }
DWORD WINAPI SupRead(void* buf, DWORD cb, DWORD* pcbRead)
{
    if (pcbRead) *pcbRead = 0;
    if (!t_item || !buf || t_item->readPos >= t_item->data.size()) return 1;
    size_t n = std::min<size_t>(cb, t_item->data.size() - t_item->readPos);
    std::memcpy(buf, t_item->data.data() + t_item->readPos, n);
    t_item->readPos += n;
    if (pcbRead) *pcbRead = static_cast<DWORD>(n);
    return 0;
}
DWORD WINAPI SupSeek(DWORD which, LONG delta)
{
    if (!t_item) return 0;
    size_t& pos = which == 1 ? t_item->readPos : t_item->writePos;
    long long limit = t_item->data.empty() ? 0 : static_cast<long long>(t_item->data.size()) - 1;
    long long p = std::clamp(static_cast<long long>(pos) + delta, 0LL, limit);
    pos = static_cast<size_t>(p);
    return static_cast<DWORD>(p);
}
DWORD WINAPI SupReplace(const WCHAR* name)
{
    if (!t_item || !name) return 1;
    std::u16string n(reinterpret_cast<const char16_t*>(name));
    if (!n.empty() && n[0] == u'0') {
        t_item->name = n.substr(1);
    } else {
        t_item->data.clear();
        t_item->readPos = t_item->writePos = 0;
        t_item->name = n;
    }
    t_item->renamed = true;
    return 0;
}
DWORD WINAPI SupWrite(const void* buf, DWORD cb)
{
    if (!t_item || (!buf && cb)) return 1;
    auto& d = t_item->data;
    if (t_item->writePos + cb > d.size()) d.resize(t_item->writePos + cb);
    if (cb) std::memcpy(d.data() + t_item->writePos, buf, cb);
    t_item->writePos += cb;
    return 0;
}

DavodIruzSupport g_support = {SupVersion, SupAlloc, SupRealloc, SupFree, SupSize,
                              SupRead,    SupSeek,  SupReplace, SupWrite};

struct Settings {
    bool enabled = false;
    std::string library, parameters;
    uint32_t version = 0;
};

Settings ReadSettings()
{
    Settings s;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, exchange::kPestscanKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return s;
    DWORD v = 0, cb = sizeof v, type = 0;
    if (RegQueryValueExA(key, exchange::kPestscanEnabled, nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb) ==
            ERROR_SUCCESS && type == REG_DWORD)
        s.enabled = v != 0;
    cb = sizeof v;
    if (RegQueryValueExA(key, exchange::kPestscanVersion, nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb) ==
            ERROR_SUCCESS && type == REG_DWORD)
        s.version = v;
    char text[261];
    for (auto [name, out] : {std::pair{exchange::kPestscanLibrary, &s.library},
                             std::pair{exchange::kPestscanParameters, &s.parameters}}) {
        cb = sizeof text - 1;
        if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &cb) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ)) {
            text[std::min<DWORD>(cb, sizeof text - 1)] = 0;
            *out = text;
        }
    }
    RegCloseKey(key);
    return s;
}

} // namespace

bool VirusScanInterface::EnsureLoaded(const std::string& library, const std::string& parameters)
{
    if (m_dll && m_library == library) return true;
    Unload();
    if (library.empty()) return false;
    m_dll = LoadLibraryA(library.c_str());
    if (!m_dll) return false;
    m_init = reinterpret_cast<PFN_DavodIruzInit2>(reinterpret_cast<void*>(GetProcAddress(m_dll, "DavodIruzInit2")));
    m_term = reinterpret_cast<PFN_DavodIruzTerm>(reinterpret_cast<void*>(GetProcAddress(m_dll, "DavodIruzTerm")));
    m_clean = reinterpret_cast<PFN_DavodIruzAndClean2>(
        reinterpret_cast<void*>(GetProcAddress(m_dll, "DavodIruzAndClean2")));
    if (!m_engineMutex) m_engineMutex = CreateMutexA(nullptr, FALSE, nullptr);
    if (!m_init || !m_term || !m_clean || m_init(library.c_str(), parameters.c_str(), &g_support, m_engineMutex, &m_client) != 0) {
        m_term = nullptr; // not initialised: no term
        Unload();
        return false;
    }
    m_library = library;
    return true;
}

void VirusScanInterface::Unload()
{
    if (m_dll) {
        if (m_term && m_client) m_term(m_client);
        FreeLibrary(m_dll);
    }
    m_dll = nullptr;
    m_client = nullptr;
    m_init = nullptr;
    m_term = nullptr;
    m_clean = nullptr;
    m_library.clear();
    if (m_engineMutex) CloseHandle(m_engineMutex);
    m_engineMutex = nullptr;
}

ScanOutcome VirusScanInterface::ScanIfDue(int64_t recordedVersion, std::span<const uint8_t> data,
                                          const std::u16string& name)
{
    ScanOutcome out;
    Settings s = ReadSettings();
    if (!s.enabled) {
        Unload();
        return out;
    }
    if (recordedVersion >= static_cast<int64_t>(s.version)) return out;
    if (!EnsureLoaded(s.library, s.parameters)) return out;

    Item item;
    item.data.assign(data.begin(), data.end());
    item.name = name;
    std::u16string wname = name.empty() ? u" " : name;
    DWORD word = 0;
    char buffer[1000] = {};
    t_item = &item;
    LONG r = m_clean(m_client, reinterpret_cast<const WCHAR*>(wname.c_str()), &word, buffer, sizeof buffer, 0, 0);
    t_item = nullptr;
    out.scanned = true;
    out.version = s.version;
    out.result = r;
    if (r == kScanReplaced || r == kScanCleaned) {
        out.changed = true;
        out.data = std::move(item.data);
        if (item.renamed) out.name = item.name;
    }
    return out;
}
