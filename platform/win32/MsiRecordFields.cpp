// Windows Installer messages: Wine formats the text that a record's field
// brings into its template once more, so "[1]" with the field
// "a [SERVICE_PASSWORD] b" is logged with the password's value and "[2]" in
// a field disappears; Windows puts a field's text in as it is.
// MsiProcessMessage therefore hands Wine a copy of the record whose string
// fields carry "[", "]", "{" and "}" in the formatter's escaped form
// ("[\[]"), which the second pass turns back into the plain characters.
// The template (field 0) is formatted as usual. Off Wine nothing changes.
// Thread-safe (no state beyond the looked-up entry points).
#include "ImportReplace.h"

#include <msi.h>
#include <msiquery.h>

#include <string>
#include <vector>

extern "C" __attribute__((used)) const int cvx_win32_anchor_msirecord __asm__("cvx_win32_anchor_msirecord") = 0;

namespace {

template <class Fn>
Fn Msi(const char* name)
{
    return CvxSystemFn<Fn>("msi.dll", name);
}

bool OnWine()
{
    static const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

bool NeedsEscape(const std::string& s) { return s.find_first_of("[]{}") != std::string::npos; }

std::string Escaped(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '[' || c == ']' || c == '{' || c == '}') {
            out += "[\\";
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

// The field's text when it is a string; false for a stream (left alone).
bool FieldText(MSIHANDLE hRecord, UINT field, std::string& text)
{
    static const auto getString = Msi<decltype(&MsiRecordGetStringA)>("MsiRecordGetStringA");
    DWORD n = 0;
    char probe[1] = {};
    UINT r = getString(hRecord, field, probe, &n);
    if (r != ERROR_SUCCESS && r != ERROR_MORE_DATA) return false;
    std::vector<char> buf(n + 1, '\0');
    n += 1;
    if (getString(hRecord, field, buf.data(), &n) != ERROR_SUCCESS) return false;
    text.assign(buf.data(), n);
    return true;
}

// A copy of the record with its string fields escaped; 0 when the record
// needs none (or holds a stream), so the original is sent.
MSIHANDLE EscapedCopy(MSIHANDLE hRecord)
{
    static const auto fieldCount = Msi<decltype(&MsiRecordGetFieldCount)>("MsiRecordGetFieldCount");
    static const auto isNull = Msi<decltype(&MsiRecordIsNull)>("MsiRecordIsNull");
    static const auto getInteger = Msi<decltype(&MsiRecordGetInteger)>("MsiRecordGetInteger");
    static const auto setInteger = Msi<decltype(&MsiRecordSetInteger)>("MsiRecordSetInteger");
    static const auto setString = Msi<decltype(&MsiRecordSetStringA)>("MsiRecordSetStringA");
    static const auto create = Msi<decltype(&MsiCreateRecord)>("MsiCreateRecord");
    static const auto close = Msi<decltype(&MsiCloseHandle)>("MsiCloseHandle");
    if (!fieldCount || !isNull || !getInteger || !setInteger || !setString || !create || !close) return 0;
    UINT n = fieldCount(hRecord);
    if (n == UINT(-1)) return 0;
    struct Field {
        bool null = true, integer = false;
        int value = 0;
        std::string text;
    };
    std::vector<Field> fields(n + 1);
    bool any = false;
    for (UINT i = 0; i <= n; ++i) {
        Field& f = fields[i];
        if (isNull(hRecord, i)) continue;
        f.null = false;
        if (!FieldText(hRecord, i, f.text)) return 0;
        int v = getInteger(hRecord, i);
        if (i > 0 && v != MSI_NULL_INTEGER && std::to_string(v) == f.text) {
            f.integer = true;
            f.value = v;
        } else if (i > 0 && NeedsEscape(f.text)) {
            f.text = Escaped(f.text);
            any = true;
        }
    }
    if (!any) return 0;
    MSIHANDLE hCopy = create(n);
    if (!hCopy) return 0;
    for (UINT i = 0; i <= n; ++i) {
        const Field& f = fields[i];
        if (f.null) continue;
        if (f.integer) setInteger(hCopy, i, f.value);
        else setString(hCopy, i, f.text.c_str());
    }
    return hCopy;
}

}  // namespace

extern "C" int WINAPI MsiProcessMessage(MSIHANDLE hInstall, INSTALLMESSAGE eType, MSIHANDLE hRecord)
{
    static const auto real = Msi<decltype(&MsiProcessMessage)>("MsiProcessMessage");
    static const auto close = Msi<decltype(&MsiCloseHandle)>("MsiCloseHandle");
    if (!real) return -1;
    MSIHANDLE hCopy = OnWine() ? EscapedCopy(hRecord) : 0;
    if (!hCopy) return real(hInstall, eType, hRecord);
    int r = real(hInstall, eType, hCopy);
    close(hCopy);
    return r;
}

CVX_REPLACE_IMPORT(MsiProcessMessage, 12, MsiProcessMessage)
