// VsapiRegistration and the "REGEDIT4" script importer.
#include "RegScript.h"
#include "RegWrite.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Key {
    HKEY h = nullptr;
    ~Key()
    {
        if (h) RegCloseKey(h);
    }
};

// The server's HKEY_LOCAL_MACHINE (the local one without a name).
LONG ConnectMachine(LPCSTR pszServer, Key& root)
{
    return RegConnectRegistryA(pszServer && *pszServer ? pszServer : nullptr, HKEY_LOCAL_MACHINE, &root.h);
}

DWORD ReadDword(HKEY h, LPCSTR pszName)
{
    DWORD dw = 0, cb = sizeof(dw), type = 0;
    if (RegQueryValueExA(h, pszName, nullptr, &type, reinterpret_cast<BYTE*>(&dw), &cb) != ERROR_SUCCESS ||
        type != REG_DWORD || cb != sizeof(dw))
        return 0;
    return dw;
}

void ReadText(HKEY h, LPCSTR pszName, char (&sz)[260])
{
    DWORD cb = sizeof(sz) - 1, type = 0;
    memset(sz, 0, sizeof(sz));
    if (RegQueryValueExA(h, pszName, nullptr, &type, reinterpret_cast<BYTE*>(sz), &cb) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        memset(sz, 0, sizeof(sz));
}

// The text of a fixed field, bounded by the field.
std::string FieldText(const char (&sz)[260])
{
    return std::string(sz, strnlen(sz, 259));
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

VsapiRegistration::VsapiRegistration(LPCSTR pszServer)
{
    if (pszServer) lstrcpynA(m_szServer, pszServer, sizeof(m_szServer));
}

LONG VsapiRegistration::Read()
{
    Enabled = FALSE;
    Version = 0;
    BackgroundScanning = FALSE;
    Library[0] = Parameters[0] = Vendor[0] = '\0';
    Key root, key;
    LONG r = ConnectMachine(m_szServer, root);
    if (r != ERROR_SUCCESS) return r;
    r = RegOpenKeyExA(root.h, CVX_PESTSCAN_KEY, 0, KEY_QUERY_VALUE, &key.h);
    if (r != ERROR_SUCCESS) return r;
    Enabled = ReadDword(key.h, "Enabled") ? 1 : 0;
    ReadText(key.h, "Library", Library);
    ReadText(key.h, "Parameters", Parameters);
    ReadText(key.h, "Vendor", Vendor);
    Version = ReadDword(key.h, "Version");
    BackgroundScanning = ReadDword(key.h, "BackgroundScanning") ? 1 : 0;
    return ERROR_SUCCESS;
}

LONG VsapiRegistration::Write()
{
    Key root, key;
    LONG r = ConnectMachine(m_szServer, root);
    if (r != ERROR_SUCCESS) return r;
    r = RegCreateKeyExA(root.h, CVX_PESTSCAN_KEY, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key.h, nullptr);
    if (r != ERROR_SUCCESS) return r;
    CRegWrites writes(key.h);
    writes.Dword("Enabled", Enabled ? 1 : 0);
    writes.Text("Library", FieldText(Library).c_str());
    writes.Text("Parameters", FieldText(Parameters).c_str());
    writes.Text("Vendor", FieldText(Vendor).c_str());
    writes.Dword("Version", Version);
    writes.Dword("BackgroundScanning", BackgroundScanning ? 1 : 0);
    return writes.Result();
}

LONG VsapiRegistration::Delete()
{
    Key root, key;
    LONG r = ConnectMachine(m_szServer, root);
    if (r != ERROR_SUCCESS) return r;
    r = RegOpenKeyExA(root.h, CVX_PESTSCAN_KEY, 0, KEY_ALL_ACCESS, &key.h);
    if (r != ERROR_SUCCESS) return r;
    for (LPCSTR name : {"Enabled", "Library", "Parameters", "Vendor", "Version", "BackgroundScanning", "Mode"})
        RegDeleteValueA(key.h, name);
    return ERROR_SUCCESS;
}

void TrimLineEnd(char* pszText)
{
    size_t n = strlen(pszText);
    while (n && (pszText[n - 1] == '\r' || pszText[n - 1] == '\n')) pszText[--n] = '\0';
}

int SetRegStringValue(HKEY hRoot, LPCSTR pszKey, LPCSTR pszName, LPCSTR pszText)
{
    Key key;
    if (RegCreateKeyExA(hRoot, pszKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key.h, nullptr) != ERROR_SUCCESS)
        return 2;
    return RegSetValueExA(key.h, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(pszText),
                          DWORD(strlen(pszText) + 1)) == ERROR_SUCCESS ? 1 : 2;
}

int CompareRegDwordValue(HKEY hRoot, LPCSTR pszKey, LPCSTR pszName, DWORD dwValue)
{
    Key key;
    if (RegOpenKeyExA(hRoot, pszKey, 0, KEY_QUERY_VALUE, &key.h) != ERROR_SUCCESS) return 2;
    DWORD dw = 0, cb = sizeof(dw), type = 0;
    if (RegQueryValueExA(key.h, pszName, nullptr, &type, reinterpret_cast<BYTE*>(&dw), &cb) != ERROR_SUCCESS) return 2;
    if (type != REG_DWORD || dw == dwValue) return 1;
    return 0;
}

int SetRegDwordValue(HKEY hRoot, LPCSTR pszKey, LPCSTR pszName, DWORD dwValue)
{
    if (CompareRegDwordValue(hRoot, pszKey, pszName, dwValue) == 1) return 1;
    Key key;
    if (RegCreateKeyExA(hRoot, pszKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key.h, nullptr) != ERROR_SUCCESS)
        return 2;
    return RegSetValueExA(key.h, pszName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue), sizeof(dwValue)) ==
                   ERROR_SUCCESS ? 1 : 2;
}

int CompareRegBinaryValue(HKEY hRoot, LPCSTR pszKey, LPCSTR pszName, const BYTE* pb, DWORD cb)
{
    Key key;
    if (RegOpenKeyExA(hRoot, pszKey, 0, KEY_QUERY_VALUE, &key.h) != ERROR_SUCCESS) return 2;
    std::unique_ptr<BYTE[]> buf(new (std::nothrow) BYTE[cb ? cb : 1]);
    if (!buf) return 2;
    DWORD cbRead = cb, type = 0;
    if (RegQueryValueExA(key.h, pszName, nullptr, &type, buf.get(), &cbRead) != ERROR_SUCCESS) return 2;
    if (type != REG_BINARY) return 1;
    return cbRead == cb && memcmp(buf.get(), pb, cb) == 0 ? 1 : 0;
}

int SetRegBinaryValue(HKEY hRoot, LPCSTR pszKey, LPCSTR pszName, const BYTE* pb, DWORD cb)
{
    if (CompareRegBinaryValue(hRoot, pszKey, pszName, pb, cb) == 1) return 1;
    Key key;
    if (RegCreateKeyExA(hRoot, pszKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key.h, nullptr) != ERROR_SUCCESS)
        return 2;
    return RegSetValueExA(key.h, pszName, 0, REG_BINARY, pb, cb) == ERROR_SUCCESS ? 1 : 2;
}

bool ParseRegScriptValue(const char* pszLine, RegScriptValue& v)
{
    v = RegScriptValue{};
    if (pszLine[0] != '"') return true;
    const char* end = strstr(pszLine + 1, "\"=");
    if (!end) return true;
    size_t cchName = size_t(end - (pszLine + 1));
    if (cchName >= sizeof(v.name)) return false;
    memcpy(v.name, pszLine + 1, cchName);
    const char* data = end + 2;
    if (data[0] == '"') {
        size_t n = strlen(data);
        if (n < 2 || data[n - 1] != '"') return false;
        size_t o = 0;
        for (size_t i = 1; i + 1 < n; ++i) {
            if (data[i] == '\\' && data[i + 1] == '\\' && i + 2 < n) ++i;
            v.text[o++] = data[i];
        }
        v.kind = 1;
        return true;
    }
    if (strncmp(data, "dword:", 6) == 0) {
        const char* d = data + 6;
        size_t n = strlen(d);
        if (n == 0 || n > 8) return false;  // more than 32 bits would be cut
        DWORD dw = 0;
        for (size_t i = 0; i < n; ++i) {
            int x = HexDigit(d[i]);
            if (x < 0) return false;
            dw = dw << 4 | DWORD(x);
        }
        v.dword = dw;
        v.kind = 2;
        return true;
    }
    if (strncmp(data, "hex:", 4) == 0) {
        const char* d = data + 4;
        for (;;) {
            int hi = HexDigit(d[0]), lo = hi < 0 ? -1 : HexDigit(d[1]);
            if (hi < 0 || lo < 0 || v.count >= sizeof(v.bytes)) return false;
            v.bytes[v.count++] = BYTE(hi << 4 | lo);
            d += 2;
            if (*d == '\0') break;
            if (*d != ',') return false;
            ++d;
        }
        v.kind = 3;
        return true;
    }
    return true;  // another form (an expandable string, ...): not written
}

int ImportRegistryScript(LPCSTR pszFile, LPCSTR pszServer)
{
    FILE* f = fopen(pszFile, "r");
    if (!f) return 0;
    std::unique_ptr<FILE, int (*)(FILE*)> closer(f, fclose);
    char line[512];
    // A line of more than 511 characters is read past whole and skipped
    // (0); a key line so long (2) names no key, so the values after it go
    // nowhere rather than under the key before it.
    auto next = [&]() -> int {
        if (!fgets(line, sizeof(line), f)) return -1;
        size_t n = strlen(line);
        if (n == sizeof(line) - 1 && line[n - 1] != '\n' && !feof(f)) {
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
            return line[0] == '[' ? 2 : 0;
        }
        TrimLineEnd(line);
        return 1;
    };
    if (next() != 1 || strcmp(line, "REGEDIT4") != 0) return 0;
    const bool bRemote = pszServer && *pszServer;
    int got = next();
    while (got >= 0) {
        if (got == 2) {
            while ((got = next()) >= 0 && !(got == 1 && line[0] == '[')) {
            }
            continue;
        }
        if (got == 0 || line[0] != '[') {
            got = next();
            continue;
        }
        HKEY hBase = nullptr;
        if (strstr(line, "HKEY_LOCAL_MACHINE"))
            hBase = HKEY_LOCAL_MACHINE;
        else if (strstr(line, "HKEY_CURRENT_USER"))
            hBase = HKEY_CURRENT_USER;
        char path[512] = {};
        const char* slash = strchr(line, '\\');
        const char* close = strchr(line, ']');
        // A key line without a path under its root names no key: skipped.
        if (!slash || !close || close < slash) hBase = nullptr;
        else memcpy(path, slash + 1, size_t(close - slash - 1));
        Key root;
        if (hBase) {
            if (bRemote) {
                if (RegConnectRegistryA(pszServer, hBase, &root.h) != ERROR_SUCCESS) hBase = nullptr;
            } else {
                root.h = nullptr;
            }
        }
        HKEY hRoot = !hBase ? nullptr : bRemote ? root.h : hBase;
        while ((got = next()) >= 0) {
            if (got == 0) continue;
            if (got == 2 || line[0] == '[') break;
            RegScriptValue v;
            if (!hRoot || !ParseRegScriptValue(line, v)) continue;
            if (v.kind == 1)
                SetRegStringValue(hRoot, path, v.name, v.text);
            else if (v.kind == 2)
                SetRegDwordValue(hRoot, path, v.name, v.dword);
            else if (v.kind == 3)
                SetRegBinaryValue(hRoot, path, v.name, v.bytes, v.count);
        }
    }
    return 1;
}
