// dapi.dll: batch import and export through delimited text files. A header
// line names the columns; each further line is one object. Both return the
// number of errors (0: success), each error also given to the caller's
// error callback when there is one.
#include "DapiInternal.h"
#include "DirDatabase.h"

#include <cstdio>
#include <cstring>

namespace dapi {

namespace {

// Moves directory objects between delimited text and the directory server. Import splits each line
// into fields, turns them into typed values by attribute name and hands them to WriteNamed, one
// write per line; export makes a single List call and writes one row per object. Both begin with
// BeginBatch, which fills the session's server and site before Resolve and Call use them. Errors
// travel as event pointers, where null means none, and Report counts, delivers and frees them. An
// error in one import line does not stop the lines after it.
enum class Kind { Text, Binary, Int, Bool };

// The few attributes whose import text is not stored as text.
Kind KindOf(std::string_view attribute) {
    static const struct {
        const char* name;
        Kind kind;
    } table[] = {{"Extension-Data", Kind::Binary}, {"NT-Security-Descriptor", Kind::Binary},
                 {"Delivery-Mechanism", Kind::Int}, {"Hide-From-Address-Book", Kind::Bool}};
    for (const auto& t : table)
        if (dir::EqualNoCase(attribute, t.name)) return t.kind;
    // A column name not in the table is taken as text, which ParseValue accepts whatever it holds.
    return Kind::Text;
}

// A zero character in the parameters means "not set" and selects the fallback.
char Sep(CHAR c, char fallback) { return c ? char(c) : fallback; }

// Gives at least one field, even for an empty line; "a,,b" gives three, the middle one empty.
// Import uses it twice: on the line, then on each field with the multi-value separator.
std::vector<std::string> SplitFields(std::string_view line, char sep, char quote) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one: "a""b" in the file gives a"b. The
            // extra step skips the second quote, which would otherwise end the quoting.
            if (c == quote && i + 1 < line.size() && line[i + 1] == quote) {
                fields.back() += c;
                ++i;
            } else if (c == quote) {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == quote && fields.back().empty()) {
            // A quote opens quoting only at the start of a field; in 5"x it is an ordinary
            // character.
            quoted = true;
        } else if (c == sep) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// Gives nullopt when the text does not fit the attribute's kind; the import then reports the line
// and does not write it.
std::optional<dir::Value> ParseValue(std::string_view attribute, std::string_view text) {
    switch (KindOf(attribute)) {
    case Kind::Text: return dir::Value::Text(text);
    case Kind::Binary: {
        // Two digits make one byte, so an odd length cannot be right; the check also keeps text[i
        // + 1] in range below.
        if (text.size() % 2) return std::nullopt;
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < text.size(); i += 2) {
            auto hex = [](char c) -> int {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                return -1;
            };
            int hi = hex(text[i]), lo = hex(text[i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // The first digit is the high half: "4F" gives 4 << 4 | 15, which is 0x4F.
            bytes.push_back(uint8_t(hi << 4 | lo));
        }
        return dir::Value::Binary(bytes);
    }
    case Kind::Int: {
        // strtol needs a terminated string, which a string_view does not promise, hence the copy.
        std::string s(text);
        char* end = nullptr;
        long v = std::strtol(s.c_str(), &end, 10);
        // Text left over after the number, as in "12x", is refused. The empty test is separate
        // because for "" the end pointer also rests on the terminator.
        if (s.empty() || *end) return std::nullopt;
        return dir::Value::Int(int32_t(v));
    }
    case Kind::Bool:
        if (text == "1" || dir::EqualNoCase(text, "TRUE")) return dir::Value::Bool(true);
        if (text == "0" || dir::EqualNoCase(text, "FALSE")) return dir::Value::Bool(false);
        return std::nullopt;
    }
    return std::nullopt;
}

// Writes the forms ParseValue reads: two hex digits per byte, decimal integers, and 1 or 0 for a
// Bool.
std::string FormatValue(const dir::Value& v) {
    switch (v.type) {
    case dir::ValueType::String: return std::string(v.text());
    case dir::ValueType::Binary: {
        std::string out;
        char hex[3];
        for (uint8_t b : v.bytes) {
            std::snprintf(hex, sizeof hex, "%02X", b);
            out += hex;
        }
        return out;
    }
    case dir::ValueType::Int: return std::to_string(v.integer());
    case dir::ValueType::Bool: return v.integer() ? "1" : "0";
    }
    return {};
}

// Quotes inside the field are doubled so that SplitFields reads them back as one. A field joining
// several values contains mv and is therefore quoted as a whole; on import the first split takes
// these quotes off before the second one cuts at mv.
std::string QuoteField(const std::string& f, char sep, char quote, char mv) {
    if (f.find_first_of(std::string{sep, quote, mv, '\r', '\n'}) == std::string::npos) return f;
    std::string out(1, quote);
    for (char c : f) {
        out += c;
        if (c == quote) out += c;
    }
    return out + quote;
}

// Gives an error to the caller's callback and frees it; counts it.
void Report(const DAPI_CALLBACK& cb, PDAPI_EVENTA e, DWORD& errors) {
    // Null is the result of a call that succeeded, so callers can pass on a result without testing
    // it.
    if (!e) return;
    ++errors;
    if (cb.pfnErrorCallback) cb.pfnErrorCallback(cb.lpvAppDefined, e);
    // The event is gone once the callback has returned; a callback must copy what it wants to
    // keep.
    DAPIFreeMemory(e);
}

bool ReadWholeFile(const char* path, std::string& out) {
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    // Only files below 64 MiB are accepted, so the size fits the DWORD that ReadFile takes.
    bool ok = GetFileSizeEx(h, &size) && size.QuadPart < (64ll << 20);
    if (ok) {
        out.resize(size_t(size.QuadPart));
        DWORD got = 0;
        // An empty file succeeds without a read; fewer bytes than the file's size count as
        // failure.
        ok = out.empty() || (ReadFile(h, out.data(), DWORD(out.size()), &got, nullptr) && got == out.size());
    }
    CloseHandle(h);
    return ok;
}

// What both batch calls start with: the parameters checked and the session
// bound to the server. A result ends the call with that count (the last
// error set).
template <class Parms>
std::optional<DWORD> BeginBatch(const Parms* p, LPSTR Parms::*file, Session& s, DWORD& errors) {
    // The member pointer lets one check serve both parameter structures, whose file name fields
    // differ. No callback is made here, since p may be null or not the structure expected.
    if (!p || p->dwDAPISignature != DAPI_SIGNATURE || !(p->*file)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 1;
    }
    s.server = p->pszDSAName ? p->pszDSAName : "";
    if (auto e = Bind(s.server, s.site)) {
        Report(p->ErrorCallback, e, errors);
        // Set after Report, because the callback could change the last error. The same order is
        // kept at the other error exits.
        SetLastError(ERROR_BAD_NETPATH);
        return errors;
    }
    return std::nullopt;
}

}  // namespace

}  // namespace dapi

using namespace dapi;

extern "C" {

DWORD WINAPI BatchImportA(PBIMPORT_PARMSA p) {
    DWORD errors = 0;
    Session s;
    if (auto end = BeginBatch(p, &BIMPORT_PARMSA::pszImportFile, s, errors)) return *end;
    const DAPI_CALLBACK& cb = p->ErrorCallback;
    // The base point comes first, so the session already holds it when the container is resolved.
    if (p->pszBasePoint && *p->pszBasePoint) s.basePoint = Resolve(s, p->pszBasePoint);
    if (p->pszContainer && *p->pszContainer) s.container = Resolve(s, p->pszContainer);
    std::string text;
    if (!ReadWholeFile(p->pszImportFile, text)) {
        // Fetched before the event and the callback can change it. A failure that left no error
        // code, such as a short read, falls back to ERROR_READ_FAULT.
        DWORD err = GetLastError();
        Report(cb, MakeEvent(DAPI_E_FILE, {p->pszImportFile, "cannot be read"}), errors);
        SetLastError(err ? err : ERROR_READ_FAULT);
        return errors;
    }
    const char sep = Sep(p->chColSep, ','), quote = Sep(p->chQuote, '"'), mv = Sep(p->chMVSep, '%');
    std::vector<std::string> header;
    size_t lineNo = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        // A last line without a newline ends at the end of the text; pos then lies past it and the
        // loop stops.
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        // Counted before blank lines are skipped, so the number in an error matches the line in
        // the file, header included.
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        auto fields = SplitFields(line, sep, quote);
        // The first line that is not blank becomes the header. SplitFields gives at least one
        // field, so this branch is taken once.
        if (header.empty()) {
            header = std::move(fields);
            continue;
        }
        // This also keeps header[i] in range below. A line with fewer fields is fine: its missing
        // columns are not part of the write.
        if (fields.size() > header.size()) {
            Report(cb, MakeEvent(DAPI_E_IMPORT_LINE, {std::to_string(lineNo), "more fields than columns"}), errors);
            continue;
        }
        std::vector<dir::Attribute> attrs;
        bool bad = false;
        for (size_t i = 0; i < fields.size() && !bad; ++i) {
            if (fields[i].empty()) continue;  // an empty field leaves the attribute as it is
            dir::Attribute a{header[i], {}};
            // With the default separator "a%b" gives two values. The field's outer quotes are
            // already gone, so NUL is passed as the quote character and a '"' stays part of the
            // value.
            for (const auto& part : SplitFields(fields[i], mv, '\0')) {
                auto v = ParseValue(header[i], part);
                if (!v) {
                    Report(cb, MakeEvent(DAPI_E_IMPORT_LINE, {std::to_string(lineNo), "bad value of " + header[i]}, header[i]),
                           errors);
                    // One bad value drops the whole line, so no object is written with only some
                    // of its columns. The flag ends the outer loop, the break the inner one.
                    bad = true;
                    break;
                }
                a.values.push_back(std::move(*v));
            }
            attrs.push_back(std::move(a));
        }
        if (!bad) Report(cb, WriteNamed(s, p->dwFlags, std::move(attrs)), errors);
    }
    if (errors) SetLastError(ERROR_INVALID_DATA);
    return errors;
}

DWORD WINAPI BatchExportA(PBEXPORT_PARMSA p) {
    DWORD errors = 0;
    Session s;
    if (auto end = BeginBatch(p, &BEXPORT_PARMSA::pszExportFile, s, errors)) return *end;
    const DAPI_CALLBACK& cb = p->ErrorCallback;
    dir::ListRequest q;
    // Without a base point the listing starts at the site the session is bound to.
    q.base = p->pszBasePoint && *p->pszBasePoint ? Resolve(s, p->pszBasePoint) : s.site.siteDN;
    q.subtree = (p->dwFlags & DAPI_EXPORT_SUBTREE) != 0;
    // The class list ends at a null pointer; no list at all leaves the filter empty, which
    // DirDatabase::List treats as every class.
    for (size_t i = 0; p->rgpszClasses && p->rgpszClasses[i] && i < 1024; ++i) q.classes.push_back(p->rgpszClasses[i]);
    if (p->pAttributes) {
        auto names = NamesOf(*p->pAttributes);
        if (!names) {
            Report(cb, MakeEvent(DAPI_E_INVALID_PARAMETER, {"BatchExport"}), errors);
            SetLastError(ERROR_INVALID_PARAMETER);
            return errors;
        }
        q.attributes = std::move(*names);
    }
    // Covers both a missing attribute entry and one without names.
    if (q.attributes.empty()) q.attributes = {"Obj-Class", "Obj-Dist-Name", "Common-Name"};
    std::vector<uint8_t> reply;
    size_t at = 0;
    if (auto e = Call(dir::Op::List, dir::Encode(q), s.server, reply, at)) {
        Report(cb, e, errors);
        SetLastError(ERROR_INVALID_DATA);
        return errors;
    }
    dir::Reader r(std::span<const uint8_t>(reply).subspan(at));
    auto objects = dir::DecodeObjects(r);
    if (!objects) {
        Report(cb, MakeEvent(DAPI_E_PROTOCOL, {"malformed reply"}), errors);
        SetLastError(ERROR_INVALID_DATA);
        return errors;
    }
    const char sep = Sep(p->chColSep, ','), quote = Sep(p->chQuote, '"'), mv = Sep(p->chMVSep, '%');
    std::string out;
    for (size_t i = 0; i < q.attributes.size(); ++i) out += (i ? std::string(1, sep) : "") + q.attributes[i];
    out += "\r\n";
    for (const auto& row : *objects) {
        for (size_t i = 0; i < row.size(); ++i) {
            std::string field;
            for (size_t j = 0; j < row[i].values.size(); ++j)
                field += (j ? std::string(1, mv) : "") + FormatValue(row[i].values[j]);
            out += (i ? std::string(1, sep) : "") + QuoteField(field, sep, quote, mv);
        }
        out += "\r\n";
    }
    // An existing file is replaced, but only at this point: an error in the listing or its
    // decoding returns earlier and leaves the old file as it was.
    HANDLE h = CreateFileA(p->pszExportFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD put = 0;
    bool ok = h != INVALID_HANDLE_VALUE && WriteFile(h, out.data(), DWORD(out.size()), &put, nullptr) && put == out.size();
    // Taken before CloseHandle and the callback, either of which could change it.
    DWORD err = GetLastError();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!ok) {
        Report(cb, MakeEvent(DAPI_E_FILE, {p->pszExportFile, "cannot be written"}), errors);
        SetLastError(err ? err : ERROR_WRITE_FAULT);
    }
    return errors;
}

}  // extern "C"
