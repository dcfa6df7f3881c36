// Registration scripts: the text is read whole into a tree of keys and
// values first, so a script that does not parse writes nothing; the tree
// is then applied key by key (see Registrar.h).
#include "cvxatl/Registrar.h"

#include <cwctype>
#include <memory>
#include <optional>

namespace cvxatl {
namespace {

// Turns a registration script into registry changes in three steps: Substitute puts in the
// replacements, Parser builds a tree of roots, keys and values, and Register or Unregister walks
// that tree recursively against the registry. ApplyRegistryScript drives them in that order. The
// tree owns copies of its strings, so it does not depend on the script text once it is built.
// Win32 error codes travel back up the recursion, the first failed write or delete ends the walk,
// and a key that is already gone counts as removed.
struct Value {
    std::wstring name;  // empty: the key's default value
    wchar_t type = L's';
    std::wstring text;
};

struct Key {
    std::wstring name;
    // At most one of the two flags is set, because Body reads a single modifier word before the
    // key's name.
    bool noRemove = false;
    bool forceRemove = false;
    std::vector<Value> values;
    std::vector<Key> keys;
};

struct Root {
    HKEY hkey;
    std::vector<Key> keys;
};

// Recursive descent over one cursor, m_at, which only moves forward. A false result abandons the
// parse, with no way to resume. The parser keeps a view, so the text must outlive it.
class Parser {
public:
    explicit Parser(std::wstring_view text) : m_text(text) {}

    bool Script(std::vector<Root>& roots)
    {
        for (;;) {
            auto word = Token();
            // Token gives nothing both at the end of the text and for a quote that never closes;
            // m_failed tells the two apart, and only the first is a good end.
            if (!word) return m_failed ? false : true;
            HKEY hkey = RootKey(*word);
            if (!hkey || !Expect(L"{")) return false;
            Root root{hkey, {}};
            // The null value list makes Body refuse a val line directly under a root.
            if (!Body(root.keys, nullptr)) return false;
            roots.push_back(std::move(root));
        }
    }

private:
    static HKEY RootKey(const std::wstring& w)
    {
        static const std::pair<const wchar_t*, HKEY> names[] = {
            {L"HKCR", HKEY_CLASSES_ROOT}, {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
            {L"HKLM", HKEY_LOCAL_MACHINE}, {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
            {L"HKCU", HKEY_CURRENT_USER}, {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
            {L"HKU", HKEY_USERS}, {L"HKEY_USERS", HKEY_USERS}};
        for (const auto& [name, key] : names)
            if (_wcsicmp(name, w.c_str()) == 0) return key;
        return nullptr;
    }

    // Keys and values up to the closing brace.
    bool Body(std::vector<Key>& keys, std::vector<Value>* values)
    {
        for (;;) {
            bool quoted = false;
            auto word = Token(&quoted);
            if (!word) return false;
            // Braces and keywords count only when unquoted, so '}' or 'NoRemove' in quotes is an
            // ordinary key name.
            if (!quoted && *word == L"}") return true;
            if (!quoted && _wcsicmp(word->c_str(), L"val") == 0) {
                if (!values) return false;  // values belong to keys, not roots
                auto name = Token();
                Value v;
                if (!name || !Expect(L"=") || !Typed(v)) return false;
                v.name = *name;
                values->push_back(std::move(v));
                continue;
            }
            Key key;
            if (!quoted && _wcsicmp(word->c_str(), L"NoRemove") == 0) {
                key.noRemove = true;
                // Reading the name through the same flag resets quoted, so the check below judges
                // the name and not the modifier.
                word = Token(&quoted);
            } else if (!quoted && _wcsicmp(word->c_str(), L"ForceRemove") == 0) {
                key.forceRemove = true;
                word = Token(&quoted);
            }
            if (!word || (!quoted && (*word == L"{" || *word == L"}" || *word == L"="))) return false;
            key.name = *word;
            // Peek does not pass over white space itself, so Skip has to come first, here and
            // again after the default value.
            Skip();
            if (Peek() == L'=') {
                ++m_at;
                Value v;
                if (!Typed(v)) return false;
                // The value's name stays empty, which SetValue turns into the key's default value.
                key.values.push_back(std::move(v));
                Skip();
            }
            if (Peek() == L'{') {
                ++m_at;
                if (!Body(key.keys, &key.values)) return false;
            }
            keys.push_back(std::move(key));
        }
    }

    bool Typed(Value& v)
    {
        auto type = Token();
        // One letter, s or d in either case, and then a quoted text: d '42' is accepted, d 42 is
        // not.
        if (!type || type->size() != 1) return false;
        v.type = wchar_t(towlower((*type)[0]));
        if (v.type != L's' && v.type != L'd') return false;
        bool quoted = false;
        auto text = Token(&quoted);
        if (!text || !quoted) return false;
        v.text = *text;
        return true;
    }

    bool Expect(const wchar_t* what)
    {
        bool quoted = false;
        auto t = Token(&quoted);
        return t && !quoted && *t == what;
    }

    void Skip()
    {
        while (m_at < m_text.size() && iswspace(m_text[m_at])) ++m_at;
    }
    // Gives 0 at the end of the text, which equals neither '=' nor '{', so callers need no
    // separate end check.
    wchar_t Peek() const { return m_at < m_text.size() ? m_text[m_at] : 0; }

    // A brace, '=', a quoted text ('' inside is one quote) or a bare word.
    std::optional<std::wstring> Token(bool* quoted = nullptr)
    {
        if (quoted) *quoted = false;
        Skip();
        if (m_at >= m_text.size()) return std::nullopt;
        wchar_t c = m_text[m_at];
        if (c == L'{' || c == L'}' || c == L'=') {
            ++m_at;
            return std::wstring(1, c);
        }
        std::wstring out;
        if (c == L'\'') {
            if (quoted) *quoted = true;
            for (++m_at;; ++m_at) {
                if (m_at >= m_text.size()) {
                    m_failed = true;
                    return std::nullopt;
                }
                if (m_text[m_at] == L'\'') {
                    // Two quotes in a row add one and the text goes on: 'it''s' is read as it's. A
                    // single quote ends it.
                    if (m_at + 1 < m_text.size() && m_text[m_at + 1] == L'\'') {
                        out += L'\'';
                        ++m_at;
                        continue;
                    }
                    ++m_at;
                    return out;
                }
                out += m_text[m_at];
            }
        }
        // The first character is already known to be neither space, brace, '=' nor quote, so a
        // bare word has at least one character and the cursor moves on.
        while (m_at < m_text.size() && !iswspace(m_text[m_at]) && m_text[m_at] != L'{' && m_text[m_at] != L'}' &&
               m_text[m_at] != L'=' && m_text[m_at] != L'\'')
            out += m_text[m_at++];
        return out;
    }

    std::wstring_view m_text;
    size_t m_at = 0;
    bool m_failed = false;
};

// %NAME% replaced; a replaced text is quoted safely ('' for ').
bool Substitute(std::wstring_view script, const Replacements& replacements, std::wstring& out)
{
    for (size_t i = 0; i < script.size(); ++i) {
        if (script[i] != L'%') {
            out += script[i];
            continue;
        }
        // A per-cent sign without a partner refuses the whole script. An empty name between two of
        // them, %%, gives one sign.
        size_t end = script.find(L'%', i + 1);
        if (end == std::wstring_view::npos) return false;
        std::wstring_view name = script.substr(i + 1, end - i - 1);
        if (name.empty()) {
            out += L'%';
        } else {
            const std::wstring* value = nullptr;
            // The view has no terminator, so the comparison is limited to its length, and the
            // equal sizes rule out a mere prefix. Case is ignored, and the last match wins.
            for (const auto& [n, v] : replacements)
                if (_wcsnicmp(n.c_str(), name.data(), name.size()) == 0 && n.size() == name.size()) value = &v;
            if (!value) return false;
            for (wchar_t c : *value) {
                out += c;
                if (c == L'\'') out += L'\'';
            }
        }
        // Continues after the closing sign, so replaced text is not searched for further names.
        i = end;
    }
    return true;
}

// Deletes depth first, since RegDeleteKeyW refuses a key that still has subkeys. A missing key is
// a success, which lets unregistering run twice.
LONG DeleteTree(HKEY parent, const std::wstring& name)
{
    HKEY key;
    LONG rc = RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ | KEY_WRITE, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    for (;;) {
        wchar_t sub[256];
        DWORD cch = 256;
        // Index 0 each time: deleting a subkey moves the next one into its place. The buffer holds
        // the longest key name, 255 characters and the terminator.
        if (RegEnumKeyExW(key, 0, sub, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        rc = DeleteTree(key, sub);
        if (rc != ERROR_SUCCESS) break;
    }
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegDeleteKeyW(parent, name.c_str());
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

LONG SetValue(HKEY key, const Value& v)
{
    const wchar_t* name = v.name.empty() ? nullptr : v.name.c_str();
    if (v.type == L'd') {
        // Base 0 lets the text choose its notation: '42', '0x2A' and '052' all store 42. Text
        // without a leading number stores 0.
        DWORD n = wcstoul(v.text.c_str(), nullptr, 0);
        return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
    }
    // The size is in bytes and includes the terminator: 'App' is (3 + 1) * 2 = 8.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.text.c_str()),
                          DWORD((v.text.size() + 1) * sizeof(wchar_t)));
}

LONG Register(HKEY parent, const Key& k)
{
    if (k.forceRemove) {
        LONG rc = DeleteTree(parent, k.name);
        if (rc != ERROR_SUCCESS) return rc;
    }
    HKEY key;
    // Opens the key if it exists and creates it otherwise, so without ForceRemove older values and
    // subkeys not named in the script remain.
    LONG rc = RegCreateKeyExW(parent, k.name.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    for (const auto& v : k.values)
        if (rc == ERROR_SUCCESS) rc = SetValue(key, v);
    for (const auto& sub : k.keys)
        if (rc == ERROR_SUCCESS) rc = Register(key, sub);
    // The loops skip their remaining work after an error instead of returning, so the key is
    // closed on this one path.
    RegCloseKey(key);
    return rc;
}

// A NoRemove key stays (its listed subkeys go); any other goes whole.
LONG Unregister(HKEY parent, const Key& k)
{
    if (!k.noRemove) return DeleteTree(parent, k.name);
    HKEY key;
    LONG rc = RegOpenKeyExW(parent, k.name.c_str(), 0, KEY_READ | KEY_WRITE, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    for (const auto& sub : k.keys)
        if (rc == ERROR_SUCCESS) rc = Unregister(key, sub);
    RegCloseKey(key);
    return rc;
}

}  // namespace

// Registry work is not rolled back: when a key fails, the changes made before it stay and the
// later keys are not tried.
HRESULT ApplyRegistryScript(std::wstring_view script, const Replacements& replacements, bool bRegister)
{
    std::wstring text;
    std::vector<Root> roots;
    if (!Substitute(script, replacements, text) || !Parser(text).Script(roots)) return E_INVALIDARG;
    for (const auto& root : roots)
        for (const auto& k : root.keys) {
            LONG rc = bRegister ? Register(root.hkey, k) : Unregister(root.hkey, k);
            if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
        }
    return S_OK;
}

}  // namespace cvxatl
