// wendoconf.dll: the outside download settings library, as far as the update
// settings page relies on it. "Configure" reads the servers and the key from
// its block's text, shows a dialog over the first server's download values
// of that key (FTP server, folder, proxy, its port and switch) and writes
// what the administrator accepted to every server's key through its remote
// registry. Runs on the caller's thread; the dialog is modal to the window
// active there.
#include "WendoConf.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The dialog template's resource id, looked up in this DLL's own module.
const int kDialog = 100;
HINSTANCE g_hModule = nullptr;

// The values of one server's key. The zero and empty defaults are what the dialog shows when the
// first server's key cannot be opened.
struct Settings {
    std::string server, folder, proxy;
    DWORD port = 0, useProxy = 0;
};

struct Request {
    std::vector<std::string> servers;
    std::string rootKey;
};

// "s%d=NAME" lines and "/rootkey=KEY"; false when a piece is missing.
bool ParseRequest(const char* text, Request& r)
{
    std::string all(text);
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find("\r\n", at);
        std::string line = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Steps over the two bytes of CR LF: for "s1=ALPHA" at the start of the text, end is 8 and
        // the next line begins at 10. A last line without CR LF is accepted too.
        at = end == std::string::npos ? all.size() : end + 2;
        // The number after the 's' is not checked, and the name is what follows the first '='.
        // "/source=W" begins with a slash and matches neither branch, so it is ignored.
        if (line.size() > 1 && line[0] == 's' && line.find('=') != std::string::npos)
            r.servers.push_back(line.substr(line.find('=') + 1));
        else if (line.rfind("/rootkey=", 0) == 0)
            r.rootKey = line.substr(9);
    }
    // Configure takes servers.front() without a further test, so an empty list has to be refused
    // here.
    return !r.servers.empty() && !r.rootKey.empty();
}

// The requested access decides what happens to a missing key: with KEY_SET_VALUE it is created,
// otherwise the open fails. Returns null on failure; the caller closes the key it gets.
HKEY OpenKey(const std::string& server, const std::string& key, REGSAM access)
{
    HKEY remote = nullptr, h = nullptr;
    if (RegConnectRegistryA(("\\\\" + server).c_str(), HKEY_LOCAL_MACHINE, &remote) != ERROR_SUCCESS) return nullptr;
    LONG rc = (access & KEY_SET_VALUE)
                  ? RegCreateKeyExA(remote, key.c_str(), 0, nullptr, 0, access, nullptr, &h, nullptr)
                  : RegOpenKeyExA(remote, key.c_str(), 0, access, &h);
    // The opened subkey stays valid without the connection to the remote root, so this one is
    // closed on success and failure alike.
    RegCloseKey(remote);
    return rc == ERROR_SUCCESS ? h : nullptr;
}

std::string ReadText(HKEY h, const char* name)
{
    char sz[1024] = {};
    // One byte of the zeroed buffer is held back, so text stored without its terminator still
    // ends. A value of more than 1023 bytes fails the query and reads as empty.
    DWORD cb = sizeof sz - 1, type = 0;
    if (RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE*>(sz), &cb) != ERROR_SUCCESS || type != REG_SZ)
        return {};
    return sz;
}

// A missing value, one of another type and one too large for a DWORD all read as 0.
DWORD ReadNumber(HKEY h, const char* name)
{
    DWORD v = 0, cb = sizeof v, type = 0;
    if (RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb) != ERROR_SUCCESS || type != REG_DWORD)
        return 0;
    return v;
}

Settings Load(const std::string& server, const std::string& key)
{
    Settings s;
    if (HKEY h = OpenKey(server, key, KEY_READ)) {
        s.server = ReadText(h, "DBServer");
        s.folder = ReadText(h, "ScriptLoc");
        s.proxy = ReadText(h, "Ftpproxy");
        s.port = ReadNumber(h, "Ftpport");
        s.useProxy = ReadNumber(h, "UseProxy");
        RegCloseKey(h);
    }
    return s;
}

// Creates the key when it is missing. The writes stop at the first failure, and the values written
// before it stay.
bool Save(const std::string& server, const std::string& key, const Settings& s)
{
    // The query right is needed as well, for the look at "Authentication" below.
    HKEY h = OpenKey(server, key, KEY_QUERY_VALUE | KEY_SET_VALUE);
    if (!h) return false;
    auto text = [&](const char* name, const std::string& v) {
        // The size counts the terminating zero, as REG_SZ data should.
        return RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), DWORD(v.size() + 1)) == 0;
    };
    auto number = [&](const char* name, DWORD v) {
        return RegSetValueExA(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) == 0;
    };
    bool ok = text("DBServer", s.server) && text("ScriptLoc", s.folder) && text("Ftpproxy", s.proxy) &&
              number("Ftpport", s.port) && number("UseProxy", s.useProxy);
    // The download needs the proxy credentials' value, empty when none are set.
    if (ok && RegQueryValueExA(h, "Authentication", nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        ok = text("Authentication", "");
    RegCloseKey(h);
    return ok;
}

// Lives on Configure's stack and is reached through the window's user data, which works because
// the dialog is modal and ends before Configure returns.
struct DialogState {
    Settings settings;
    std::string serverNames;
};

std::string ItemText(HWND dlg, int id)
{
    char sz[1024] = {};
    GetDlgItemTextA(dlg, id, sz, sizeof sz);
    return sz;
}

INT_PTR CALLBACK DialogProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp)
{
    // Null for messages that arrive before WM_INITDIALOG has stored the pointer, so it must not be
    // used outside the cases below.
    auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrA(dlg, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG:
        state = reinterpret_cast<DialogState*>(lp);
        SetWindowLongPtrA(dlg, DWLP_USER, lp);
        SetDlgItemTextA(dlg, WENDOCONF_IDC_SERVERS, state->serverNames.c_str());
        SetDlgItemTextA(dlg, WENDOCONF_IDC_SERVER, state->settings.server.c_str());
        SetDlgItemTextA(dlg, WENDOCONF_IDC_FOLDER, state->settings.folder.c_str());
        SetDlgItemTextA(dlg, WENDOCONF_IDC_PROXY, state->settings.proxy.c_str());
        SetDlgItemInt(dlg, WENDOCONF_IDC_PROXYPORT, state->settings.port, FALSE);
        CheckDlgButton(dlg, WENDOCONF_IDC_USEPROXY, state->settings.useProxy ? BST_CHECKED : BST_UNCHECKED);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wp) == IDOK) {
            // The fields are copied back on OK only; after Cancel the state still holds the loaded
            // values.
            state->settings.server = ItemText(dlg, WENDOCONF_IDC_SERVER);
            state->settings.folder = ItemText(dlg, WENDOCONF_IDC_FOLDER);
            state->settings.proxy = ItemText(dlg, WENDOCONF_IDC_PROXY);
            // Text that is not an unsigned number gives 0, since no success flag is asked for.
            state->settings.port = GetDlgItemInt(dlg, WENDOCONF_IDC_PROXYPORT, nullptr, FALSE);
            state->settings.useProxy = IsDlgButtonChecked(dlg, WENDOCONF_IDC_USEPROXY) == BST_CHECKED;
            EndDialog(dlg, IDOK);
            return TRUE;
        }
        if (LOWORD(wp) == IDCANCEL) {
            EndDialog(dlg, IDCANCEL);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hModule, DWORD reason, LPVOID)
{
    // The dialog template is in this DLL, so DialogBoxParamA needs this handle and not that of the
    // program.
    if (reason == DLL_PROCESS_ATTACH) g_hModule = hModule;
    return TRUE;
}

extern "C" BOOL WINAPI Configure(const WENDOCONF_BLOCK* block)
{
    // cbSize has to match this build's own block exactly, so a block laid out for the other
    // pointer size is refused before its text pointer is read.
    if (!block || block->cbSize != sizeof(WENDOCONF_BLOCK) || block->dwVersion != 1 || !block->pszParameters)
        return FALSE;
    Request r;
    if (!ParseRequest(block->pszParameters, r)) return FALSE;
    DialogState state;
    state.settings = Load(r.servers.front(), r.rootKey);
    // Servers A and B become "A, B": the separator is left out while the string is still empty.
    for (const auto& s : r.servers) state.serverNames += (state.serverNames.empty() ? "" : ", ") + s;
    // A dialog that could not be made returns something other than IDOK too, so it ends like
    // Cancel, with nothing written.
    if (DialogBoxParamA(g_hModule, MAKEINTRESOURCEA(kDialog), GetActiveWindow(), DialogProc,
                        reinterpret_cast<LPARAM>(&state)) != IDOK)
        return FALSE;
    bool all = true;
    // Save stands left of the &&, so the remaining servers are still written after one has failed;
    // the other way round the first failure would skip them.
    for (const auto& s : r.servers) all = Save(s, r.rootKey, state.settings) && all;
    return all;
}
