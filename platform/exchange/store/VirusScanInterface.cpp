// The store's scan-DLL binding (its support callbacks are ScanSupport.h's).
#include "VirusScanInterface.h"

#include "../ExchangeNames.h"
#include "../ScanSupport.h"

#include <algorithm>
#include <cstring>

namespace {

// ScanIfDue reads the settings from the registry on each call, so switching scanning off or
// raising the version counts from the next attachment. When a scan is due it loads the DLL on
// demand, works on a copy of the data and takes back what the DLL changed. The DLL, its client and
// the engine mutex stay in the object between scans until Unload.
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
    // The query before overwrote cb with the size it found, so it is set again for each value.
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
            // Registry strings may be stored without a terminator. The query gets 260 of the 261
            // bytes, so index 260 is still free for the zero when the value fills them.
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
    if (!m_init || !m_term || !m_clean || m_init(library.c_str(), parameters.c_str(), &scansupport::g_support, m_engineMutex, &m_client) != 0) {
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
        // The DLL's own code must end the client, so this comes before FreeLibrary; the mutex it
        // was given is closed last.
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
    // The comparison is signed and 64 bits wide, so -1 is below every version, even 0. A record of
    // 5 is skipped under version 5 and scanned under 6.
    if (recordedVersion >= static_cast<int64_t>(s.version)) return out;
    if (!EnsureLoaded(s.library, s.parameters)) return out;

    scansupport::Item item;
    item.data.assign(data.begin(), data.end());
    item.name = name;
    // The DLL gets a single blank for an empty name, while the item keeps the empty one.
    std::u16string wname = name.empty() ? u" " : name;
    DWORD word = 0;
    char buffer[1000] = {};
    LONG r;
    {
        scansupport::CurrentItem current(item);
        r = m_clean(m_client, reinterpret_cast<const WCHAR*>(wname.c_str()), &word, buffer, sizeof buffer, 0, 0);
    }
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
