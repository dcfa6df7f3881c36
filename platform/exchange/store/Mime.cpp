// MIME reader: see Mime.h. Divided into text helpers, header parsing,
// parameters (RFC 2231) and encoded words (RFC 2047), the transfer
// decoders, the recursive part walk, then the public helpers (dates,
// decoders, addresses, charsets, HTML text).
#include "Mime.h"

#include <algorithm>
#include <cctype>

namespace mime {
namespace {

constexpr size_t npos = std::string_view::npos;
constexpr std::string_view kBlanks = " \t";
constexpr size_t kMaxBoundary = 200; // the RFC says 70; some mail programs write longer ones

// Works byte by byte, so the result has the length of the input and an offset found in one is good
// in the other; HtmlText relies on this. The cast to unsigned char is needed because tolower is
// undefined for the negative values that bytes above 127 have where char is signed.
std::string Lower(std::string_view s)
{
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// Returns a view into the caller's text, so the result lives only as long as that text does. Text
// of nothing but blanks comes back empty.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// True for empty text too, so a part without content counts as blank in Leaf.
bool IsBlank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == npos; }

// Gives the same bytes as a view without copying them; the caller keeps the buffer alive while the
// view, or an Entity cut from it, is in use.
std::string_view AsText(std::span<const uint8_t> d)
{
    return {reinterpret_cast<const char*>(d.data()), d.size()};
}

// Minus 1 marks a character that is no hex digit. The decoders test both digits for it before they
// combine them, so a stray "%" or "=" stays literal text.
int Hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Drops the charsets and keeps only the bytes. That is enough for boundaries and for testing
// whether a name is empty; code that has to show a name in the right characters needs the pieces
// themselves.
std::string Join(const std::vector<Text>& pieces)
{
    std::string r;
    for (const auto& p : pieces) r += p.bytes;
    return r;
}

// ---------------------------------------------------------------- headers

struct Header {
    std::string name;  // lower case
    std::string value; // unfolded
};

// Headers keep their order and their duplicates. The two views point into the text given to
// SplitEntity, so that buffer must outlive the entity; header names and values are copies.
struct Entity {
    std::vector<Header> headers;
    std::string_view rawHeaders;
    std::string_view body;
};

// Splits an entity at its first empty line. An mbox "From " separator as
// the first line, a line with a colon but no name and a continuation before
// any header stay in the raw block and are skipped; any other line that is
// no header ends the headers and begins the body (the empty line is
// missing). An entity without an empty line may be headers only.
bool SplitEntity(std::string_view text, const Limits& lim, Entity& out, std::string& error)
{
    size_t pos = 0;
    // Stays at the end of the text when neither an empty line nor a line that is no header turns
    // up; the whole entity is then headers, with an empty body.
    size_t headerEnd = text.size();
    out.body = {};
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        size_t next = eol == npos ? text.size() : eol + 1;
        std::string_view line = text.substr(pos, (eol == npos ? text.size() : eol) - pos);
        // Only the "\r" right before the line feed goes, so lines ending in CRLF and in a bare
        // line feed both read, even mixed in one message.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) {
            // The raw block stops before the empty line but keeps the line break of the last
            // header.
            headerEnd = pos;
            out.body = text.substr(next);
            break;
        }
        // Tests where the line starts, so a line that begins within the limit is still taken
        // whole. The empty line is looked for first and ends the headers even past the limit.
        if (pos > lim.maxHeaderBytes) {
            error = "header block too large";
            return false;
        }
        if (pos == 0 && line.starts_with("From ")) {
            pos = next;
            continue;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            if (!out.headers.empty()) {
                // Unfolding puts one space in place of the line break and the blanks after it: "a"
                // followed by a line "   b" gives "a b".
                out.headers.back().value += ' ';
                out.headers.back().value += std::string(Trim(line));
            }
            pos = next;
            continue;
        }
        size_t colon = line.find(':');
        std::string_view name = colon == npos ? line : Trim(line.substr(0, colon));
        // A header name holds only visible ASCII, so "Dear Sir: hello" is no header because of its
        // space and begins the body. Blanks between the name and the colon were trimmed before and
        // do no harm.
        bool named = colon != npos && !name.empty() &&
                     std::all_of(name.begin(), name.end(), [](char c) { return c > 32 && c < 127; });
        if (!named) {
            if (colon != npos && name.empty()) {
                pos = next;
                continue;
            }
            headerEnd = pos;
            // The body starts with this very line, not after it, so no text is lost when the empty
            // line is missing.
            out.body = text.substr(pos);
            break;
        }
        out.headers.push_back({Lower(name), std::string(Trim(line.substr(colon + 1)))});
        pos = next;
    }
    out.rawHeaders = text.substr(0, headerEnd);
    return true;
}

// The first header of that name wins. The name must be given in lower case, as the stored ones
// are, and the pointer is good as long as the entity's header list is unchanged.
const std::string* Find(const Entity& e, std::string_view name)
{
    for (const auto& h : e.headers)
        if (h.name == name) return &h.value;
    return nullptr;
}

// "type/sub; a=b" -> "type/sub", lower case.
std::string MainValue(std::string_view v)
{
    size_t semi = v.find(';');
    // Without a semicolon the position is npos, and substr then takes the whole value.
    return Lower(Trim(v.substr(0, semi)));
}

// The media type of an entity. Without a Content-Type it is the default of
// its multipart; a type without a subtype ("text") or otherwise unreadable
// is text/plain (RFC 2045).
std::string TypeOf(const Entity& e, std::string_view fallback)
{
    const std::string* ct = Find(e, "content-type");
    if (!ct) return std::string(fallback);
    // Blanks inside the type are dropped as well, so "text / html" reads as "text/html".
    std::string t;
    for (char c : MainValue(*ct))
        if (c != ' ' && c != '\t') t += c;
    size_t slash = t.find('/');
    // Covers "text", "/html" and "text/", so the types returned from here on have something on
    // both sides of the slash.
    if (slash == npos || slash == 0 || slash + 1 == t.size()) return "text/plain";
    return t;
}

// ---------------------------------------------------------------- parameters

struct RawParam {
    std::string name; // lower case
    std::string value;
};

// The parameters after a header's main value; a quoted value may hold ";"
// and quoted pairs, an unclosed quote runs to the end.
std::vector<RawParam> Params(std::string_view v)
{
    std::vector<RawParam> out;
    size_t p = v.find(';');
    while (p != npos) {
        ++p;
        size_t eq = v.find_first_of("=;", p);
        if (eq == npos) break;
        // A semicolon before any "=" means a parameter without a value; it is skipped and the
        // search goes on from that semicolon.
        if (v[eq] == ';') {
            p = eq;
            continue;
        }
        RawParam rp{Lower(Trim(v.substr(p, eq - p))), {}};
        p = eq + 1;
        while (p < v.size() && (v[p] == ' ' || v[p] == '\t')) ++p;
        if (p < v.size() && v[p] == '"') {
            // Reads up to the closing quote, taking the character after a backslash as it is. For
            // name="a;b\"c" the value is a;b"c. A backslash at the very end has nothing to escape
            // and is kept.
            for (++p; p < v.size() && v[p] != '"'; ++p) {
                if (v[p] == '\\' && p + 1 < v.size()) ++p;
                rp.value += v[p];
            }
            // Whatever stands between the closing quote and the next semicolon is ignored. An
            // unclosed quote has used up the text, so the loop ends.
            p = p < v.size() ? v.find(';', p) : npos;
        } else {
            size_t end = v.find(';', p);
            rp.value = std::string(Trim(v.substr(p, end == npos ? npos : end - p)));
            p = end;
        }
        out.push_back(std::move(rp));
    }
    return out;
}

std::string PercentDecoded(std::string_view s)
{
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the text. "a%20b" gives "a b", while "100%" and "%zz" stay
        // as they are.
        if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
            r += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
            i += 2;
        } else {
            r += s[i];
        }
    }
    return r;
}

// A parameter's value. The RFC 2231 forms (name*=charset'language'%xx...,
// and pieces name*0, name*1*, ...) win over the plain one, which mail
// programs send beside them for older readers; a plain value holding
// encoded words (some mail programs quote them) is decoded as a header.
std::optional<std::vector<Text>> Param(std::string_view value, std::string_view name)
{
    auto params = Params(value);
    auto find = [&](const std::string& n) -> const RawParam* {
        for (const auto& p : params)
            if (p.name == n) return &p;
        return nullptr;
    };
    // charset'language'text; without both quotes the whole is text.
    auto extended = [](std::string_view v, Text& out, bool first) {
        // Only the first piece carries the charset and language. In later pieces a single quote is
        // plain text, so splitting them there would lose characters.
        if (first) {
            size_t q1 = v.find('\''), q2 = q1 == npos ? npos : v.find('\'', q1 + 1);
            if (q2 != npos) {
                out.charset = Lower(v.substr(0, q1));
                v.remove_prefix(q2 + 1);
            }
        }
        // Appends rather than assigns, so the same helper serves a single value and a value in
        // pieces.
        out.bytes += PercentDecoded(v);
    };
    const std::string base(name);
    if (const RawParam* p = find(base + "*")) {
        Text t;
        extended(p->value, t, true);
        return std::vector<Text>{t};
    }
    Text joined;
    bool found = false;
    // Pieces are looked up by number, so their order in the header does not matter, and the first
    // missing number ends the value. There cannot be more pieces than parameters, which bounds the
    // loop. With name*0*=utf-8''a%20 and name*1=b the result is "a b" in utf-8; a piece without
    // the final star is not percent-decoded.
    for (size_t i = 0; i < params.size(); ++i) {
        std::string n = base + "*" + std::to_string(i);
        if (const RawParam* p = find(n + "*")) extended(p->value, joined, i == 0);
        else if (const RawParam* q = find(n)) joined.bytes += q->value;
        else break;
        found = true;
    }
    if (found) return std::vector<Text>{joined};
    if (const RawParam* p = find(base)) {
        if (p->value.find("=?") != npos) return DecodeWords(p->value);
        // The empty charset means none was declared. DecodeWords marks text outside encoded words
        // in the same way.
        return std::vector<Text>{{"", p->value}};
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- transfer decoding

// An encoded word "=?charset?B|Q?text?=" at `at`; its end in `end`.
std::optional<Text> EncodedWord(std::string_view s, size_t at, size_t& end)
{
    size_t q1 = s.find('?', at + 2);
    // Refuses an empty charset, text that stops right after the encoding letter, and an encoding
    // longer than one letter. The size test also keeps the read of s[q1 + 2] inside the text.
    if (q1 == npos || q1 == at + 2 || q1 + 3 >= s.size() || s[q1 + 2] != '?') return std::nullopt;
    std::string_view charset = s.substr(at + 2, q1 - at - 2);
    if (charset.find_first_of(" \t\r\n") != npos) return std::nullopt;
    charset = charset.substr(0, charset.find('*')); // RFC 2231 language
    char enc = static_cast<char>(std::tolower(static_cast<unsigned char>(s[q1 + 1])));
    // The search starts after the question mark that opens the text. In "=?utf-8?Q?=41?=" that
    // question mark and the "=" of "=41" would otherwise be taken for the end of the word.
    size_t close = s.find("?=", q1 + 3);
    if ((enc != 'b' && enc != 'q') || close == npos) return std::nullopt;
    std::string_view text = s.substr(q1 + 3, close - q1 - 3);
    // An encoded word holds no blanks, so "=?" in ordinary text is not paired with a "?=" some
    // words later.
    if (text.find_first_of(" \t\r\n") != npos) return std::nullopt;
    Text t{Lower(charset), {}};
    if (enc == 'b') {
        auto d = DecodeBase64(text);
        t.bytes.assign(d.begin(), d.end());
    } else {
        for (size_t i = 0; i < text.size(); ++i) {
            // In Q encoding an underscore stands for a space; a real underscore is sent as "=5F".
            if (text[i] == '_') t.bytes += ' ';
            else if (text[i] == '=' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
                t.bytes += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
                i += 2;
            } else t.bytes += text[i];
        }
    }
    // Set only on success; a caller that gets nullopt must not use it.
    end = close + 2;
    return t;
}

// ---------------------------------------------------------------- the part walk

Result ParseEmbedded(std::span<const uint8_t> data, const Limits& limits, size_t level, size_t& parts);

std::string DefaultName(const std::string& type)
{
    if (type == "text/html") return "attachment.htm";
    if (type.starts_with("text/")) return "attachment.txt";
    return "attachment.bin";
}

// Reads one message, top-level or embedded, into `msg`. Each message has its own Walker, but
// `parts` refers to one counter for the whole mail, so wrapping parts in forwarded messages does
// not get round the limit. A false result from its methods means a limit was passed, and ends the
// reading of this message.
struct Walker {
    const Limits& lim;
    Message& msg;
    std::string& error;
    size_t& parts;
    size_t level = 0; // how deep this message is embedded
    bool haveBody = false;
    std::optional<size_t> firstHtml;     // the first inline HTML part among the attachments
    std::vector<std::string> boundaries; // of the multiparts around the part being read

    // Called for leaves only: WalkMultipart looks for delimiter lines in the body as it was sent,
    // whatever transfer encoding the multipart names.
    std::vector<uint8_t> Decode(const Entity& e)
    {
        // An unknown encoding keeps the bytes as sent.
        const std::string* cte = Find(e, "content-transfer-encoding");
        std::string enc = cte ? Lower(Trim(*cte)) : "7bit";
        if (enc == "base64") return DecodeBase64(e.body);
        if (enc == "quoted-printable") return DecodeQuotedPrintable(e.body);
        return {e.body.begin(), e.body.end()};
    }

    bool Walk(const Entity& e, size_t depth, std::string_view fallbackType)
    {
        // Depth counts multiparts within one message and starts again at 0 in an embedded one,
        // where `level` does the limiting. Together they bound the recursion.
        if (depth > lim.maxDepth) {
            error = "parts nested too deeply";
            return false;
        }
        if (++parts > lim.maxParts) {
            error = "too many parts";
            return false;
        }
        std::string type = TypeOf(e, fallbackType);
        if (type.starts_with("multipart/")) {
            std::string boundary;
            // Find cannot return null here: the fallback types are text/plain and message/rfc822,
            // so a multipart type must have come from a Content-Type header.
            if (auto b = Param(*Find(e, "content-type"), "boundary")) boundary = Join(*b);
            // A multipart that reuses the boundary of one around it has its
            // parts read there, beside its own.
            if (std::find(boundaries.begin(), boundaries.end(), boundary) != boundaries.end()) return true;
            if (!boundary.empty() && boundary.size() <= kMaxBoundary) return WalkMultipart(e, boundary, type, depth);
            // Without a usable boundary the parts cannot be told apart, so the whole body is shown
            // as one text.
            type = "text/plain";
        }
        return Leaf(e, type);
    }

    bool Leaf(const Entity& e, const std::string& type)
    {
        const std::string* ct = Find(e, "content-type");
        const std::string* cd = Find(e, "content-disposition");
        std::vector<Text> name;
        if (cd)
            if (auto f = Param(*cd, "filename")) name = std::move(*f);
        // The disposition's file name goes first; the name in Content-Type is used only when that
        // one is missing or empty.
        if (Join(name).empty() && ct)
            if (auto n = Param(*ct, "name")) name = std::move(*n);
        std::string fileName = Join(name);
        if (fileName.empty()) name.clear();
        // A file name alone makes a part an attachment, even when its disposition is "inline", so
        // a named text file does not become the body.
        bool attachment = !fileName.empty() || (cd && MainValue(*cd) == "attachment");
        std::vector<uint8_t> data = Decode(e);
        bool inlineText = !attachment && type.starts_with("text/");
        if (inlineText && IsBlank(AsText(data))) {
            // Nothing to show; a blank body is kept until a text comes.
            if (type == "text/plain" && !haveBody && msg.body.empty()) msg.body.assign(data.begin(), data.end());
            return true;
        }
        // The first inline plain text with content becomes the body. Later ones go on to the
        // attachment list, so none of their text is lost.
        if (inlineText && type == "text/plain" && !haveBody) {
            msg.body.assign(data.begin(), data.end());
            haveBody = true;
            return true;
        }
        std::shared_ptr<const Message> inner;
        // At the deepest level allowed, a forwarded message is kept as bytes and not opened.
        if (type == "message/rfc822" && level < lim.maxEmbedded) {
            // A forwarded message that does not read stays a plain part.
            size_t before = parts;
            Result r = ParseEmbedded(data, lim, level + 1, parts);
            if (r.message) inner = std::make_shared<const Message>(std::move(*r.message));
            else parts = before;
        }
        // A forwarded message that was read keeps an empty file name, which leaves its naming to
        // the caller.
        if (fileName.empty() && !inner) fileName = DefaultName(type);
        // The index is taken before the push, so it is the place this part is about to get. An
        // index stays good when the vector grows, which a pointer would not.
        if (inlineText && type == "text/html" && !firstHtml) firstHtml = msg.attachments.size();
        msg.attachments.push_back({fileName, std::move(name), type, std::move(data), std::move(inner)});
        return true;
    }

    // Parts run from a delimiter line to the next one, or to the end of the
    // body (an unclosed part ends with the message). A close line ends the
    // multipart unless delimiter lines follow it (an inner multipart reused
    // the boundary: its parts count here); the preamble and the epilogue
    // are no parts. A body without any delimiter line is one text part.
    bool WalkMultipart(const Entity& e, const std::string& boundary, const std::string& type, size_t depth)
    {
        std::string_view body = e.body;
        const std::string delim = "--" + boundary;
        std::vector<std::string_view> pieces;
        size_t pos = 0, start = npos;
        while (pos < body.size()) {
            size_t eol = body.find('\n', pos);
            size_t next = eol == npos ? body.size() : eol + 1;
            std::string_view line = body.substr(pos, (eol == npos ? body.size() : eol) - pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.starts_with(delim)) {
                // Only blanks may follow the delimiter. With the boundary "abc", the line "--abcd"
                // begins alike but belongs to another multipart and stays content.
                std::string_view rest = line.substr(delim.size());
                bool isClose = rest.starts_with("--");
                if (isClose) rest.remove_prefix(2);
                if (rest.find_first_not_of(kBlanks) == npos) {
                    if (start != npos) {
                        // The line break before a delimiter belongs to it.
                        size_t end = pos;
                        // The tests against `start` matter when two delimiter lines follow each
                        // other: the part is then empty, and stepping back would run into the
                        // first delimiter line.
                        if (end > start && body[end - 1] == '\n') --end;
                        if (end > start && body[end - 1] == '\r') --end;
                        pieces.push_back(body.substr(start, end - start));
                    }
                    // After a close line no part is open, so the lines up to a further delimiter
                    // are passed over as epilogue.
                    start = isClose ? npos : next;
                }
            }
            pos = next;
        }
        // When the last delimiter line ends the body, `start` equals its size; substr allows that
        // and gives an empty part.
        if (start != npos) pieces.push_back(body.substr(start));
        if (pieces.empty()) return Leaf(e, "text/plain");
        // In a digest a part without a Content-Type is a message (RFC 2046).
        const std::string_view childType = type == "multipart/digest" ? "message/rfc822" : "text/plain";
        // Stays on the list only while the children are read, so two multiparts side by side may
        // use the same boundary. On failure it is left there, as the whole walk then ends.
        boundaries.push_back(boundary);
        for (std::string_view piece : pieces) {
            Entity child;
            if (!SplitEntity(piece, lim, child, error) || !Walk(child, depth + 1, childType)) return false;
        }
        boundaries.pop_back();
        return true;
    }
};

// Leaves out blanks, quotes, angle brackets, commas, colons and semicolons, so the remains of a
// badly split address list do not pass as an address.
bool IsAddrChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-/=?^_`{|}~.@").find(c) != std::string_view::npos;
}

// `level` 0 is the received mail, read whatever its form; a message inside
// it must have headers to read as one.
Result ParseEmbedded(std::span<const uint8_t> data, const Limits& limits, size_t level, size_t& parts)
{
    Result r;
    Entity top;
    if (data.empty()) {
        r.error = "empty message";
        return r;
    }
    if (!SplitEntity(AsText(data), limits, top, r.error)) return r;
    if (top.headers.empty() && level > 0) {
        r.error = "message without headers";
        return r;
    }
    Message msg;
    msg.headers = std::string(top.rawHeaders);
    // Subject, date and sender come from the first header of their name, while every To and Cc
    // header adds its addresses. The subject is kept with its encoded words undecoded.
    if (const std::string* s = Find(top, "subject")) msg.subject = *s;
    if (const std::string* d = Find(top, "date")) msg.date = ParseDate(*d);
    if (const std::string* f = Find(top, "from")) {
        auto list = ParseAddressList(*f);
        if (!list.empty()) msg.from = list.front();
    }
    for (const auto& h : top.headers) {
        if (h.name == "to") for (auto& a : ParseAddressList(h.value)) msg.to.push_back(a);
        if (h.name == "cc") for (auto& a : ParseAddressList(h.value)) msg.cc.push_back(a);
    }
    // The walker holds references to `msg` and to the error text, so `msg` may be moved into the
    // result only after the walk is over.
    Walker w{limits, msg, r.error, parts, level, false, std::nullopt, {}};
    if (!w.Walk(top, 0, "text/plain")) return r;
    // HTML becomes the body only after the whole message was walked, because a plain text may
    // still follow it. The HTML part also stays among the attachments.
    if (!w.haveBody && w.firstHtml) {
        const auto& html = msg.attachments[*w.firstHtml].data;
        msg.body = HtmlText(AsText(html));
        msg.bodyFromHtml = true;
    }
    r.message = std::move(msg);
    return r;
}

} // namespace

// Returns 100-nanosecond units since 1 January 1601 in UTC, the form of a Windows FILETIME, or
// nullopt when the date does not read. "1 Jan 1601 00:01 +0000" is 60 seconds and gives 600000000.
std::optional<uint64_t> ParseDate(std::string_view v)
{
    // [day ","] DD Mon YYYY HH:MM[:SS] zone; the zone +hhmm/-hhmm, or a name read as UTC.
    if (size_t comma = v.find(','); comma != std::string_view::npos) v.remove_prefix(comma + 1);
    std::vector<std::string_view> f;
    for (size_t pos = 0; pos < v.size();) {
        size_t start = v.find_first_not_of(" \t\r\n", pos);
        if (start == std::string_view::npos) break;
        size_t end = v.find_first_of(" \t\r\n", start);
        if (end == std::string_view::npos) end = v.size();
        f.push_back(v.substr(start, end - start));
        pos = end;
    }
    // Day, month, year and time are required; the zone may be missing and then counts as UTC.
    // Fields after the zone, such as a comment with its name, are ignored.
    if (f.size() < 4) return std::nullopt;
    auto number = [](std::string_view s, int& out) {
        // Four digits at most keeps the sum far from overflow. A sign is refused as well, since
        // only digits pass.
        if (s.empty() || s.size() > 4) return false;
        out = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        return true;
    };
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    int day = 0, year = 0, month = 0, hh = 0, mm = 0, ss = 0;
    std::string mon = Lower(f[1]);
    while (month < 12 && mon != kMonths[month]) ++month;
    if (!number(f[0], day) || month == 12 || !number(f[2], year) || day < 1 || day > 31) return std::nullopt;
    // Two-digit years turn at 50: 49 is 2049 and 50 is 1950. A three-digit year is left as it is
    // and fails the next test.
    if (year < 100) year += year < 50 ? 2000 : 1900;
    if (year < 1601) return std::nullopt;
    std::string_view t = f[3];
    if (t.size() < 5 || t[2] != ':' || !number(t.substr(0, 2), hh) || !number(t.substr(3, 2), mm)) return std::nullopt;
    if (t.size() >= 8 && (t[5] != ':' || !number(t.substr(6, 2), ss))) return std::nullopt;
    // 60 is let through for a leap second and simply counts on into the next minute.
    if (hh > 23 || mm > 59 || ss > 60) return std::nullopt;
    int zone = 0; // minutes east of UTC
    if (f.size() > 4 && f[4].size() == 5 && (f[4][0] == '+' || f[4][0] == '-')) {
        int z = 0;
        if (!number(f[4].substr(1), z)) return std::nullopt;
        // Hours and minutes are taken apart before they are added: "-0830" gives 830, then 8 * 60
        // + 30 = 510, then -510.
        zone = (z / 100 * 60 + z % 100) * (f[4][0] == '-' ? -1 : 1);
    }
    // Days since 1601-01-01 (civil calendar).
    auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Must come before the days are added up, otherwise 29 Feb 2023 would quietly become 1 March.
    // The comparison adds 1 for February in a leap year, so 29 Feb 2024 passes.
    if (day > kDays[month] + (month == 1 && leap(year))) return std::nullopt;
    int64_t days = 0;
    for (int y = 1601; y < year; ++y) days += leap(y) ? 366 : 365;
    for (int m = 0; m < month; ++m) days += kDays[m] + (m == 1 && leap(year));
    days += day - 1;
    // A zone east of UTC is ahead of it, so its minutes are taken off: 12:00 +0100 is 11:00 UTC.
    int64_t secs = days * 86400 + hh * 3600 + mm * 60 + ss - int64_t(zone) * 60;
    // The zone can push a time on the first day of 1601 below zero, which would turn into a huge
    // number in the unsigned result.
    if (secs < 0) return std::nullopt;
    return static_cast<uint64_t>(secs) * 10000000ull;
}

// Base64 as mail readers take it: characters outside the alphabet are
// skipped (RFC 2045), and "=" ends a group, so pieces encoded apart and
// joined still read.
std::vector<uint8_t> DecodeBase64(std::string_view text)
{
    std::vector<uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else {
            // Bits left over before the padding belong to no byte and are dropped. Without this
            // they would shift every byte of a piece that follows.
            if (c == '=') acc = 0, bits = 0;
            continue;
        }
        // Each character adds six bits, and a byte goes out once eight are there. For "TW", 19 and
        // 22 give 19 * 64 + 22 = 1238 with 12 bits; shifted right by 4 that is 77, "M", and 4 bits
        // wait. The mask keeps old bits from piling up, and the cast to a byte cuts off those
        // already written.
        acc = ((acc << 6) | static_cast<uint32_t>(v)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return out;
}

std::vector<uint8_t> DecodeQuotedPrintable(std::string_view text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A "=" at the end of a line joins it to the next one, so neither it nor the line break is
        // output. The loop's own step passes the "=", and the 1 or 2 added here pass the line
        // break.
        if (c == '=' && i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r')) {
            i += (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n') ? 2 : 1; // soft break
        } else if (c == '=' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<uint8_t>(Hex(text[i + 1]) * 16 + Hex(text[i + 2])));
            i += 2;
        } else {
            // Also takes a "=" without two hex digits after it, which stays in the text.
            out.push_back(static_cast<uint8_t>(c));
        }
    }
    return out;
}

std::vector<Address> ParseAddressList(std::string_view value)
{
    std::vector<Address> out;
    size_t pos = 0;
    while (pos < value.size()) {
        // Split at commas outside quotes and angle brackets.
        size_t end = pos;
        bool quoted = false, angle = false;
        for (; end < value.size(); ++end) {
            char c = value[end];
            if (c == '"') quoted = !quoted;
            else if (!quoted && c == '<') angle = true;
            else if (!quoted && c == '>') angle = false;
            else if (!quoted && !angle && c == ',') break;
        }
        std::string_view item = Trim(value.substr(pos, end - pos));
        // Steps over the comma. After the last entry this lies one past the end, which the loop
        // condition catches before it is used.
        pos = end + 1;
        if (item.empty()) continue;
        Address a;
        // The last bracket pair is taken, so a "<" inside the display name does not hide the
        // address.
        size_t lt = item.rfind('<');
        size_t gt = item.rfind('>');
        if (lt != std::string_view::npos && gt != std::string_view::npos && gt > lt) {
            a.address = std::string(Trim(item.substr(lt + 1, gt - lt - 1)));
            std::string_view name = Trim(item.substr(0, lt));
            // One pair of surrounding quotes is removed. Encoded words in the name stay as they
            // are.
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
            a.displayName = std::string(name);
        } else {
            a.address = std::string(item);
        }
        // Entries without a usable address are left out without an error, so the list can be
        // shorter than the header. An empty group such as "undisclosed-recipients:;" has no "@"
        // and goes this way.
        if (a.address.empty() || a.address.find('@') == std::string::npos ||
            !std::all_of(a.address.begin(), a.address.end(), IsAddrChar))
            continue;
        out.push_back(std::move(a));
    }
    return out;
}

Result Parse(std::span<const uint8_t> data, const Limits& limits)
{
    // One counter for the whole mail, handed by reference through all embedded messages, so
    // maxParts limits their sum.
    size_t parts = 0;
    return ParseEmbedded(data, limits, 0, parts);
}

std::vector<Text> DecodeWords(std::string_view s)
{
    std::vector<Text> out;
    auto add = [&](std::string_view charset, std::string_view bytes) {
        if (bytes.empty()) return;
        // Neighbouring bytes of one charset go into one piece, so two entries in a row differ in
        // charset. Plain text has the empty charset.
        if (!out.empty() && out.back().charset == charset) out.back().bytes += bytes;
        else out.push_back({std::string(charset), std::string(bytes)});
    };
    size_t pos = 0;
    bool afterWord = false;
    while (pos < s.size()) {
        size_t at = s.find("=?", pos);
        if (at == npos) {
            add("", s.substr(pos));
            break;
        }
        size_t end = 0;
        if (auto word = EncodedWord(s, at, end)) {
            std::string_view between = s.substr(pos, at - pos);
            // Blanks between two encoded words only separate them and are dropped; blanks between
            // a word and plain text are kept. "=?utf-8?Q?a?= =?utf-8?Q?b?=" gives "ab", but
            // "=?utf-8?Q?a?= b" gives "a b".
            if (!(afterWord && IsBlank(between))) add("", between);
            // Pieces of one charset join, so a character split over two words reads.
            add(word->charset, word->bytes);
            afterWord = true;
            pos = end;
        } else {
            // What looked like a word is none: the text up to and including "=?" is kept as plain,
            // and the search goes on behind it, so the loop moves forward each time.
            add("", s.substr(pos, at + 2 - pos));
            afterWord = false;
            pos = at + 2;
        }
    }
    return out;
}

uint32_t CodePageOf(std::string_view charset)
{
    static const struct {
        const char* name;
        uint32_t codePage;
    } kCharsets[] = {
        {"utf-8", 65001},        {"utf8", 65001},          {"utf-7", 65000},        {"iso-8859-1", 28591},
        {"latin1", 28591},       {"iso-8859-2", 28592},    {"iso-8859-3", 28593},   {"iso-8859-4", 28594},
        {"iso-8859-5", 28595},   {"iso-8859-6", 28596},    {"iso-8859-7", 28597},   {"iso-8859-8", 28598},
        {"iso-8859-8-i", 28598}, {"iso-8859-9", 28599},    {"iso-8859-13", 28603},  {"iso-8859-15", 28605},
        {"windows-1250", 1250},  {"windows-1251", 1251},   {"windows-1252", 1252},  {"windows-1253", 1253},
        {"windows-1254", 1254},  {"windows-1255", 1255},   {"windows-1256", 1256},  {"windows-1257", 1257},
        {"windows-1258", 1258},  {"cp1250", 1250},         {"cp1251", 1251},        {"cp1252", 1252},
        {"windows-874", 874},    {"tis-620", 874},         {"koi8-r", 20866},       {"koi8-u", 21866},
        {"iso-2022-jp", 50220},  {"shift_jis", 932},       {"shift-jis", 932},      {"sjis", 932},
        {"x-sjis", 932},         {"windows-31j", 932},     {"cp932", 932},          {"euc-jp", 20932},
        {"gb2312", 936},         {"gbk", 936},             {"cp936", 936},          {"gb18030", 54936},
        {"big5", 950},           {"cp950", 950},           {"euc-kr", 949},         {"ks_c_5601-1987", 949},
        {"cp949", 949},          {"iso-2022-kr", 50225},   {"ibm437", 437},         {"cp437", 437},
        {"ibm850", 850},         {"cp850", 850},           {"ibm866", 866},         {"cp866", 866},
    };
    // us-ascii is left to the system code page: ASCII reads the same there,
    // and mislabelled 8-bit names read as the sender's system wrote them.
    std::string name = Lower(Trim(charset));
    for (const auto& c : kCharsets)
        if (name == c.name) return c.codePage;
    // 0 stands for a charset not in the table, an empty one included; the caller then has to
    // choose the code page.
    return 0;
}

std::string HtmlText(std::string_view html)
{
    // Tags and entity names are matched in this lower-case copy, while text is output from the
    // original. The same offsets serve both because Lower keeps the length.
    const std::string lower = Lower(html);
    static const char* const kBreaks[] = {"br", "p", "/p", "div", "/div", "tr", "/tr", "li", "/li", "h1", "/h1",
                                          "h2", "/h2", "h3", "/h3", "table", "/table", "blockquote", "/blockquote"};
    static const struct {
        const char* name;
        char ch;
    } kEntities[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '}};
    std::string out;
    bool space = false; // a run of blanks waits to be written as one
    auto put = [&](char c) {
        // A run of blanks becomes one space, and only when a character follows it. Blanks at the
        // start, after a line break and at the end therefore vanish: " a \r\n b " gives "a b".
        if (space && !out.empty() && out.back() != '\n') out += ' ';
        space = false;
        out += c;
    };
    for (size_t i = 0; i < html.size();) {
        char c = html[i];
        if (c == '<') {
            // Has to come before the search for ">", because a comment may contain tags. An
            // unclosed comment swallows the rest.
            if (lower.compare(i, 4, "<!--") == 0) {
                size_t end = lower.find("-->", i + 4);
                i = end == npos ? html.size() : end + 3;
                continue;
            }
            size_t close = html.find('>', i);
            // A "<" that is not closed ends the text; what follows it is not output.
            if (close == npos) break;
            std::string_view tag = std::string_view(lower).substr(i + 1, close - i - 1);
            // For a closing tag the search starts behind its slash, so "/p" is kept whole, while
            // "br/" is cut to "br". Attributes are cut off at the first blank.
            std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n/", tag.starts_with("/") ? 1 : 0));
            i = close + 1;
            if (name == "script" || name == "style") {
                // The contents of script and style are code and not text, so reading resumes
                // behind their closing tag, or at the end of the input if there is none.
                size_t end = lower.find("</" + std::string(name), i);
                i = end == npos ? html.size() : lower.find('>', end) == npos ? html.size() : lower.find('>', end) + 1;
            } else if (std::find(std::begin(kBreaks), std::end(kBreaks), name) != std::end(kBreaks)) {
                out += "\r\n";
                space = false;
            }
            continue;
        }
        if (c == '&') {
            size_t semi = html.find(';', i);
            // A nearby semicolon is required, so a lone "&" in text stays as it is. The distance
            // also leaves at most six digits after "&#", which fit an int.
            if (semi != npos && semi - i <= 8) {
                std::string_view ref = std::string_view(lower).substr(i + 1, semi - i - 1);
                int ch = -1;
                for (const auto& e : kEntities)
                    if (ref == e.name) ch = static_cast<unsigned char>(e.ch);
                if (ref.size() > 1 && ref[0] == '#') {
                    int v = 0;
                    bool ok = true;
                    for (char d : ref.substr(1)) {
                        if (d < '0' || d > '9') ok = false;
                        else v = v * 10 + (d - '0');
                    }
                    // Only ASCII codes are replaced, since the output stays in the charset of the
                    // HTML and one byte for a higher code could mean something else there. "&#65;"
                    // gives "A", while "&#233;" stays as written.
                    if (ok && v > 0 && v < 128) ch = v;
                }
                if (ch >= 0) {
                    // Goes through put directly, so a space from "&nbsp;" is written as a
                    // character and does not merge with the blanks around it.
                    put(static_cast<char>(ch));
                    i = semi + 1;
                    continue;
                }
            }
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') space = true;
        else put(c);
        ++i;
    }
    return out;
}

} // namespace mime
