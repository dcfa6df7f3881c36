// Profiles in the registry; services from MAPISVC.INF. A profile key holds
// one subkey per service (its uid in hex) with the service's values and a
// subkey per provider section with that section's values; value names are
// property tags in lower-case hex ("3001001e").
#include "MapiProfiles.h"
#include "MapiCom.h"
#include "MapiMem.h"
#include "MemTable.h"

#include <mapitags.h>
#include <mapiutil.h>

#include "edkmdb.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace mapicore {

namespace {

// Keeps mail profiles under the current user's registry key and offers them through the MAPI admin
// interfaces and as plain structures. ProfAdmin creates, lists and deletes profile keys and hands
// out a ServiceAdmin for one of them, which copies a service's settings from the INF file into the
// profile and changes them later. ReadProfile takes the opposite way and loads a profile into a
// ProfileConfig, whose sections are searched in order. Both directions go through TagName and
// TagOfKey, which must agree on how a property tag is spelled, and all values pass as text.
constexpr char kProfilesKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles";
constexpr char kServiceNameValue[] = "Service Name";
constexpr char kProvidersKey[] = "Providers";

// The MAPISVC.INF names of the tags callers and this DLL use.
struct NamedTag {
    const char* name;
    ULONG tag;
};
// An INF key spelled by name is recognised only if it is listed here; other tags must be written
// in hex, or TagOfKey rejects them and the line is dropped.
constexpr NamedTag kNamedTags[] = {
    {"PR_DISPLAY_NAME", 0x3001001E},       {"PR_PROVIDER_DISPLAY", 0x3006001E},
    {"PR_PROVIDER_DLL_NAME", 0x300A001E},  {"PR_RESOURCE_TYPE", 0x3E030003},
    {"PR_RESOURCE_FLAGS", 0x30090003},     {"PR_SERVICE_DLL_NAME", 0x3D0A001E},
    {"PR_SERVICE_ENTRY_NAME", 0x3D0B001E}, {"PR_SERVICE_SUPPORT_FILES", 0x3D0F101E},
    {"PR_MDB_PROVIDER", 0x34140102},       {"PR_PROFILE_HOME_SERVER", PR_PROFILE_HOME_SERVER},
    {"PR_PROFILE_USER", PR_PROFILE_USER},  {"PR_PROFILE_SERVER", PR_PROFILE_SERVER},
    {"PR_PROFILE_SERVER_DN", PR_PROFILE_SERVER_DN}, {"PR_PROFILE_MAILBOX", PR_PROFILE_MAILBOX},
    {"PR_PROFILE_UNRESOLVED_NAME", PR_PROFILE_UNRESOLVED_NAME},
    {"PR_PROFILE_UNRESOLVED_SERVER", PR_PROFILE_UNRESOLVED_SERVER},
};

// Accepts a listed name in any case or up to eight hex digits, so "PR_DISPLAY_NAME" and "3001001e"
// both give 0x3001001E. Other text gives nullopt, which is how callers tell property values from
// other entries.
std::optional<ULONG> TagOfKey(std::string key)
{
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.front()))) key.erase(0, 1);
    for (const auto& n : kNamedTags)
        if (_stricmp(n.name, key.c_str()) == 0) return n.tag;
    // Eight digits are the most a 32-bit tag can have. This also turns away "Service Name" and
    // "Providers", which are longer.
    if (key.empty() || key.size() > 8) return std::nullopt;
    char* end = nullptr;
    unsigned long v = std::strtoul(key.c_str(), &end, 16);
    // The whole text must be hex and the upper 16 bits, the property id, must not be zero: "1e"
    // alone is rejected.
    if (*end || PROP_ID(v) == 0) return std::nullopt;
    return static_cast<ULONG>(v);
}

// Not padded: 0x0E08001E becomes "e08001e", which TagOfKey reads back to the same tag.
std::string TagName(ULONG tag)
{
    char b[16];
    std::snprintf(b, sizeof b, "%lx", static_cast<unsigned long>(tag));
    return b;
}

std::string InfPath()
{
    char dir[MAX_PATH] = {};
    GetSystemDirectoryA(dir, MAX_PATH);
    // A full path is needed, since the profile API looks for a bare file name in the Windows
    // directory.
    return std::string(dir) + "\\MAPISVC.INF";
}

// Key=value lines of one INF section (empty when it is missing).
std::vector<std::pair<std::string, std::string>> InfSection(const std::string& section)
{
    std::vector<char> buf(65536);
    DWORD n = GetPrivateProfileSectionA(section.c_str(), buf.data(), static_cast<DWORD>(buf.size()), InfPath().c_str());
    std::vector<std::pair<std::string, std::string>> out;
    // The buffer holds strings one after another, each ended by a zero, with an empty string after
    // the last.
    for (const char* p = buf.data(); p < buf.data() + n && *p; p += std::strlen(p) + 1) {
        std::string line = p;
        auto eq = line.find('=');
        // A line without '=' is skipped, so a section made up of such lines looks the same as a
        // missing one to CreateMsgService.
        if (eq == std::string::npos) continue;
        // Split at the first '=', so the value may contain more of them. Neither half is trimmed
        // here; callers do that where it matters.
        out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
}

std::string Trim(std::string s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

// Owns one registry handle and closes it on destruction. Copying is disabled because two owners
// would close the same handle twice.
class RegKey {
public:
    RegKey() = default;
    ~RegKey() { if (m_h) RegCloseKey(m_h); }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    // Can be called again on the same object: the earlier handle is closed first. With create set,
    // an existing key is opened and a missing one is made, along with any missing parents.
    bool Open(HKEY parent, const std::string& path, bool create = false)
    {
        if (m_h) RegCloseKey(m_h);
        m_h = nullptr;
        LONG r = create ? RegCreateKeyExA(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_h, nullptr)
                        : RegOpenKeyExA(parent, path.c_str(), 0, KEY_ALL_ACCESS, &m_h);
        if (r != ERROR_SUCCESS) m_h = nullptr;
        return m_h != nullptr;
    }
    HKEY Get() const { return m_h; }
    std::vector<std::string> SubKeys() const
    {
        std::vector<std::string> out;
        char name[256];
        for (DWORD i = 0;; ++i) {
            // The call overwrites n with the length of the name it returned, so it must be set to
            // the full buffer size again on each pass.
            DWORD n = sizeof name;
            if (RegEnumKeyExA(m_h, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            out.emplace_back(name, n);
        }
        return out;
    }
    // Every value as text (REG_DWORD in decimal, REG_BINARY in hex).
    std::vector<std::pair<std::string, std::string>> Values() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (DWORD i = 0;; ++i) {
            char name[256];
            DWORD n = sizeof name, type = 0, size = 0;
            // The first call only asks for the type and data size; the second fetches the data
            // into a buffer made to fit.
            if (RegEnumValueA(m_h, i, name, &n, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
            // One byte extra keeps data() a usable pointer even for a value of size 0.
            std::vector<BYTE> data(size + 1);
            n = sizeof name;
            DWORD cb = size;
            if (RegEnumValueA(m_h, i, name, &n, nullptr, &type, data.data(), &cb) != ERROR_SUCCESS) break;
            std::string text;
            if (type == REG_DWORD && cb == 4) {
                DWORD v;
                std::memcpy(&v, data.data(), 4);
                text = std::to_string(v);
            } else if (type == REG_BINARY) {
                char h[3];
                for (DWORD k = 0; k < cb; ++k) {
                    // Two digits for each byte, so the bytes 0A FF become "0AFF", the same form
                    // ConfigureMsgService writes for binary properties.
                    std::snprintf(h, sizeof h, "%02X", data[k]);
                    text += h;
                }
            } else {
                // Registry strings need not end in a zero, so the length is limited to cb. Of a
                // multi-string value only the first string is kept.
                text.assign(reinterpret_cast<char*>(data.data()), strnlen(reinterpret_cast<char*>(data.data()), cb));
            }
            out.emplace_back(std::string(name, n), text);
        }
        return out;
    }
    bool SetText(const std::string& name, const std::string& v)
    {
        // The size counts the terminating zero, as REG_SZ requires.
        return RegSetValueExA(m_h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                              static_cast<DWORD>(v.size() + 1)) == ERROR_SUCCESS;
    }

private:
    HKEY m_h = nullptr;
};

// Deletes a key with everything below it.
LONG DeleteTree(HKEY parent, const std::string& name)
{
    HKEY k = nullptr;
    LONG r = RegOpenKeyExA(parent, name.c_str(), 0, KEY_ALL_ACCESS, &k);
    if (r != ERROR_SUCCESS) return r;
    // RegDeleteKeyA refuses a key that still has subkeys, so the children go first. Index 0 is
    // read each time because every deletion moves the remaining subkeys down.
    for (;;) {
        char sub[256];
        DWORD n = sizeof sub;
        if (RegEnumKeyExA(k, 0, sub, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        // Must stop on failure: the subkey that could not be deleted would come up at index 0
        // forever.
        if ((r = DeleteTree(k, std::string(sub, n))) != ERROR_SUCCESS) break;
    }
    RegCloseKey(k);
    return RegDeleteKeyA(parent, name.c_str());
}

std::string ProfilePath(const std::string& name) { return std::string(kProfilesKey) + "\\" + name; }

// At most 63 characters. A backslash is refused because the name is appended to a registry path,
// where it would reach into a subkey.
bool ValidProfileName(const char* name)
{
    return name && *name && std::strlen(name) < 64 && !std::strchr(name, '\\');
}

bool ProfileExists(const std::string& name)
{
    RegKey k;
    return k.Open(HKEY_CURRENT_USER, ProfilePath(name));
}

// Gives 32 lower-case digits, two for each byte in memory order; this is the name of the service's
// subkey, and UidFromHex turns it back.
std::string UidHex(const BYTE* uid)
{
    char b[3];
    std::string s;
    for (int i = 0; i < 16; ++i) {
        std::snprintf(b, sizeof b, "%02x", uid[i]);
        s += b;
    }
    return s;
}

bool UidFromHex(const std::string& hex, MAPIUID& out)
{
    // Must come first, since the loop indexes up to character 31 without further checks.
    if (hex.size() != 32) return false;
    for (int i = 0; i < 16; ++i) {
        char b[3] = {hex[2 * i], hex[2 * i + 1], 0};
        char* end = nullptr;
        out.ab[i] = static_cast<BYTE>(std::strtoul(b, &end, 16));
        // A false return leaves out partly filled, so it may be used only after true.
        if (*end) return false;
    }
    return true;
}

ProfileSection ReadSection(const RegKey& k, const std::string& name)
{
    ProfileSection s;
    s.name = name;
    // Entries whose name is not a tag, such as "Service Name", are left out. If two names stand
    // for the same tag, the one enumerated last wins.
    for (auto& [key, value] : k.Values())
        if (auto tag = TagOfKey(key)) s.values[*tag] = value;
    return s;
}

// ---------------------------------------------------------------- IMsgServiceAdmin

class ServiceAdmin : public mapicom::ComObject<IMsgServiceAdmin> {
public:
    explicit ServiceAdmin(std::string profile) : m_profile(std::move(profile)) {}

    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR* err) override
    {
        if (err) *err = nullptr;
        return S_OK;
    }
    STDMETHODIMP GetMsgServiceTable(ULONG, LPMAPITABLE* out) override
    {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        RegKey profile;
        if (!profile.Open(HKEY_CURRENT_USER, ProfilePath(m_profile))) return MAPI_E_NOT_FOUND;
        std::vector<mapimem::PropArray> rows;
        for (const std::string& uidHex : profile.SubKeys()) {
            MAPIUID uid;
            RegKey svc;
            // Subkeys whose name is not a 32-digit uid are not services and get no row.
            if (!UidFromHex(uidHex, uid) || !svc.Open(profile.Get(), uidHex)) continue;
            std::string service, display;
            for (auto& [k, v] : svc.Values()) {
                if (k == kServiceNameValue) service = v;
                else if (TagOfKey(k) == PR_DISPLAY_NAME_A) display = v;
            }
            SPropValue vals[4] = {mapimem::StringValue(PR_SERVICE_NAME_A, service.c_str()),
                                  mapimem::BinaryValue(PR_SERVICE_UID, uid.ab, sizeof uid.ab),
                                  mapimem::StringValue(PR_DISPLAY_NAME_A, display.c_str()),
                                  mapimem::LongValue(PR_RESOURCE_FLAGS, 0)};
            rows.emplace_back(4, vals);
        }
        return mapitable::MemTable::Create(rows, {PR_SERVICE_NAME_A, PR_SERVICE_UID, PR_DISPLAY_NAME_A}, out);
    }
    STDMETHODIMP CreateMsgService(LPTSTR service, LPTSTR display, ULONG_PTR, ULONG) override
    {
        if (!service || !*service) return MAPI_E_INVALID_PARAMETER;
        // The service's name is also the name of its INF section, which lists its properties and,
        // under "Providers", the names of further sections.
        auto lines = InfSection(service);
        if (lines.empty()) return MAPI_E_NOT_FOUND;
        RegKey profile, svc;
        if (!profile.Open(HKEY_CURRENT_USER, ProfilePath(m_profile))) return MAPI_E_NOT_FOUND;
        GUID g;
        // A fresh uid for each call lets the same service be added to a profile more than once.
        if (FAILED(CoCreateGuid(&g))) return MAPI_E_CALL_FAILED;
        std::string uid = UidHex(reinterpret_cast<const BYTE*>(&g));
        if (!svc.Open(profile.Get(), uid, true)) return MAPI_E_CALL_FAILED;
        svc.SetText(kServiceNameValue, service);
        std::string providers;
        for (auto& [k, v] : lines) {
            // This line is kept for the loop below; any other line whose key is not a tag is
            // ignored.
            if (_stricmp(Trim(k).c_str(), "Providers") == 0) providers = v;
            else if (auto tag = TagOfKey(k)) svc.SetText(TagName(*tag), Trim(v));
        }
        // Written after the INF lines, so the caller's display name replaces one given there.
        if (display && *display) svc.SetText(TagName(PR_DISPLAY_NAME_A), display);
        RegKey provs;
        provs.Open(svc.Get(), kProvidersKey, true);
        size_t at = 0;
        // For "AB, CD" the first pass takes "AB" and sets at to 3; the second finds no comma,
        // trims " CD" to "CD" and sets at to 7, past the size of 6, which ends the loop.
        while (at <= providers.size()) {
            size_t comma = providers.find(',', at);
            std::string name = Trim(providers.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            at = comma == std::string::npos ? providers.size() + 1 : comma + 1;
            // Covers a missing Providers line, a trailing comma and two commas in a row.
            if (name.empty()) continue;
            RegKey p;
            if (!p.Open(provs.Get(), name, true)) return MAPI_E_CALL_FAILED;
            // A provider without an INF section of its own still gets its key, just with no values
            // in it.
            for (auto& [k, v] : InfSection(name))
                if (auto tag = TagOfKey(k)) p.SetText(TagName(*tag), Trim(v));
        }
        return S_OK;
    }
    STDMETHODIMP DeleteMsgService(LPMAPIUID uid) override
    {
        if (!uid) return MAPI_E_INVALID_PARAMETER;
        RegKey profile;
        if (!profile.Open(HKEY_CURRENT_USER, ProfilePath(m_profile))) return MAPI_E_NOT_FOUND;
        // Any failure to delete is reported as MAPI_E_NOT_FOUND, whether or not the service was
        // there.
        return DeleteTree(profile.Get(), UidHex(uid->ab)) == ERROR_SUCCESS ? S_OK : MAPI_E_NOT_FOUND;
    }
    STDMETHODIMP CopyMsgService(LPMAPIUID, LPTSTR, LPCIID, LPCIID, LPVOID, ULONG_PTR, ULONG) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP RenameMsgService(LPMAPIUID, ULONG, LPTSTR) override { return MAPI_E_NO_SUPPORT; }
    // Writes to the service's own subkey and not to its providers. Properties are stored one at a
    // time, so those before a failing one stay written.
    STDMETHODIMP ConfigureMsgService(LPMAPIUID uid, ULONG_PTR, ULONG, ULONG n, LPSPropValue props) override
    {
        if (!uid || (n && !props)) return MAPI_E_INVALID_PARAMETER;
        RegKey svc;
        if (!svc.Open(HKEY_CURRENT_USER, ProfilePath(m_profile) + "\\" + UidHex(uid->ab))) return MAPI_E_NOT_FOUND;
        for (ULONG i = 0; i < n; ++i) {
            const SPropValue& v = props[i];
            std::string text;
            switch (PROP_TYPE(v.ulPropTag)) {
            case PT_STRING8: text = v.Value.lpszA ? v.Value.lpszA : ""; break;
            case PT_UNICODE: text = mapimem::Narrow(v.Value.lpszW); break;
            // Decimal, the same text RegKey::Values gives for a REG_DWORD, so readers need not
            // care how a number was stored.
            case PT_LONG: text = std::to_string(v.Value.l); break;
            case PT_BOOLEAN: text = v.Value.b ? "1" : "0"; break;
            case PT_BINARY:
                for (ULONG k = 0; k < v.Value.bin.cb; ++k) {
                    char h[3];
                    std::snprintf(h, sizeof h, "%02X", v.Value.bin.lpb[k]);
                    text += h;
                }
                break;
            default: return MAPI_E_INVALID_PARAMETER;
            }
            // Unicode strings are stored under the 8-bit tag: 0x3001001F is written as "3001001e",
            // so a lookup by the 8-bit tag finds them.
            ULONG tag = PROP_TYPE(v.ulPropTag) == PT_UNICODE ? PROP_TAG(PT_STRING8, PROP_ID(v.ulPropTag)) : v.ulPropTag;
            if (!svc.SetText(TagName(tag), text)) return MAPI_E_CALL_FAILED;
        }
        return S_OK;
    }
    STDMETHODIMP OpenProfileSection(LPMAPIUID, LPCIID, ULONG, LPPROFSECT*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP MsgServiceTransportOrder(ULONG, LPMAPIUID, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP AdminProviders(LPMAPIUID, ULONG, LPPROVIDERADMIN*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SetPrimaryIdentity(LPMAPIUID, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetProviderTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }

protected:
    bool Supports(REFIID riid) const override { return IsEqualIID(riid, IID_IMsgServiceAdmin); }

private:
    std::string m_profile;
};

// ---------------------------------------------------------------- IProfAdmin

class ProfAdmin : public mapicom::ComObject<IProfAdmin> {
public:
    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR* err) override
    {
        if (err) *err = nullptr;
        return S_OK;
    }
    STDMETHODIMP GetProfileTable(ULONG, LPMAPITABLE* out) override
    {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        RegKey root;
        std::vector<mapimem::PropArray> rows;
        std::string def = DefaultProfileName();
        // With no Profiles key yet the table is simply empty; this is not an error.
        if (root.Open(HKEY_CURRENT_USER, kProfilesKey))
            for (const std::string& name : root.SubKeys()) {
                SPropValue v[2] = {mapimem::StringValue(PR_DISPLAY_NAME_A, name.c_str()),
                                   mapimem::BoolValue(PR_DEFAULT_PROFILE, _stricmp(def.c_str(), name.c_str()) == 0)};
                rows.emplace_back(2, v);
            }
        return mapitable::MemTable::Create(rows, {PR_DISPLAY_NAME_A, PR_DEFAULT_PROFILE}, out);
    }
    STDMETHODIMP CreateProfile(LPTSTR name, LPTSTR, ULONG_PTR, ULONG) override
    {
        if (!ValidProfileName(name)) return MAPI_E_INVALID_PARAMETER;
        // An existing profile is left untouched and reported as MAPI_E_NO_ACCESS.
        if (ProfileExists(name)) return MAPI_E_NO_ACCESS;
        RegKey k;
        return k.Open(HKEY_CURRENT_USER, ProfilePath(name), true) ? S_OK : MAPI_E_CALL_FAILED;
    }
    STDMETHODIMP DeleteProfile(LPTSTR name, ULONG) override
    {
        if (!ValidProfileName(name)) return MAPI_E_INVALID_PARAMETER;
        // Checked apart from the deletion so that a missing profile and a failed delete give
        // different results.
        if (!ProfileExists(name)) return MAPI_E_NOT_FOUND;
        // Sessions logged on through it keep what they read at logon.
        return DeleteTree(HKEY_CURRENT_USER, ProfilePath(name)) == ERROR_SUCCESS ? S_OK : MAPI_E_CALL_FAILED;
    }
    STDMETHODIMP ChangeProfilePassword(LPTSTR, LPTSTR, LPTSTR, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP CopyProfile(LPTSTR, LPTSTR, LPTSTR, ULONG_PTR, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP RenameProfile(LPTSTR, LPTSTR, LPTSTR, ULONG_PTR, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SetDefaultProfile(LPTSTR name, ULONG) override
    {
        RegKey root;
        if (!root.Open(HKEY_CURRENT_USER, kProfilesKey, true)) return MAPI_E_CALL_FAILED;
        // A null name clears the default and succeeds also when none was set.
        if (!name) return RegDeleteValueA(root.Get(), "DefaultProfile") == ERROR_SUCCESS ? S_OK : S_OK;
        // Only an existing profile can become the default, so on failure the old setting stays.
        if (!ProfileExists(name)) return MAPI_E_NOT_FOUND;
        return root.SetText("DefaultProfile", name) ? S_OK : MAPI_E_CALL_FAILED;
    }
    STDMETHODIMP AdminServices(LPTSTR name, LPTSTR, ULONG_PTR, ULONG, LPSERVICEADMIN* out) override
    {
        if (!out || !ValidProfileName(name)) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        if (!ProfileExists(name)) return MAPI_E_NOT_FOUND;
        *out = new ServiceAdmin(name);
        return S_OK;
    }

protected:
    bool Supports(REFIID riid) const override { return IsEqualIID(riid, IID_IProfAdmin); }
};

} // namespace

// A missing tag and one stored with empty text look the same to the caller.
std::string ProfileSection::Get(ULONG tag) const
{
    auto it = values.find(tag);
    return it == values.end() ? std::string() : it->second;
}

// Returns the first non-empty value in section order. ReadProfile puts service sections before
// provider sections, so a value set on a service hides the same tag in a provider.
std::string ProfileConfig::Find(ULONG tag) const
{
    for (const auto& s : sections)
        if (auto v = s.Get(tag); !v.empty()) return v;
    return {};
}

// Gives nullopt for an empty name or a key that cannot be opened; a profile without services gives
// a config with no sections.
std::optional<ProfileConfig> ReadProfile(const std::string& name)
{
    RegKey profile;
    if (name.empty() || !profile.Open(HKEY_CURRENT_USER, ProfilePath(name))) return std::nullopt;
    ProfileConfig cfg;
    cfg.name = name;
    // Collected apart from the services and appended at the end, so that every service section
    // comes before the first provider section, as Find's order relies on.
    std::vector<ProfileSection> providers;
    for (const std::string& uid : profile.SubKeys()) {
        RegKey svc, provs;
        // Unlike GetMsgServiceTable this does not check that the name is a uid: each subkey that
        // opens becomes a section.
        if (!svc.Open(profile.Get(), uid)) continue;
        cfg.sections.push_back(ReadSection(svc, uid));
        if (provs.Open(svc.Get(), kProvidersKey))
            for (const std::string& p : provs.SubKeys()) {
                RegKey k;
                if (k.Open(provs.Get(), p)) providers.push_back(ReadSection(k, p));
            }
    }
    cfg.sections.insert(cfg.sections.end(), providers.begin(), providers.end());
    return cfg;
}

// An empty result means that no default is set or that the Profiles key does not exist.
std::string DefaultProfileName()
{
    RegKey root;
    if (!root.Open(HKEY_CURRENT_USER, kProfilesKey)) return {};
    for (auto& [k, v] : root.Values())
        if (k == "DefaultProfile") return v;
    return {};
}

} // namespace mapicore

// Each call returns a new object. ProfAdmin has no data members of its own and works on the
// registry in each call, so separate objects see each other's changes.
STDAPI MAPIAdminProfiles(ULONG, LPPROFADMIN* lppProfAdmin)
{
    if (!lppProfAdmin) return MAPI_E_INVALID_PARAMETER;
    *lppProfAdmin = new mapicore::ProfAdmin();
    return S_OK;
}
