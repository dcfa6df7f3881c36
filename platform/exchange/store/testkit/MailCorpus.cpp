// The mail corpus: see MailCorpus.h. Parts are built as entities (header
// lines, encoded body, the leaves below them) and joined into messages;
// the damaged ones are then cut or bent as the senders named in `what` do.
#include "MailCorpus.h"

#include "StoreTestKit.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace storekit {
namespace {

// Builds mail texts together with what is to be found in them: each Entity carries its encoded
// text and, beside it, the leaves with their decoded bytes and names. Leaf encodes one part, Multi
// and Forward nest entities and pass their leaves up in document order, and Mail sets the message
// headers on top. For most damaged mails the finished text is then edited while the leaves stay,
// so the damage does not change what is expected. Nothing depends on a clock or a random source,
// so every run gives the same mails.
struct Entity {
    std::string head; // header lines, each ending in CRLF
    std::string body;
    std::vector<CorpusLeaf> leaves;
    bool single = false; // one leaf part, not a multipart
};

enum class Enc { Plain, Qp, B64 };

// The parameter is unsigned so that a high byte is not sign-extended: \xE9 gives "E9". The buffer
// holds the two digits and the terminator.
std::string Hex2(unsigned char c)
{
    char b[4];
    std::snprintf(b, sizeof b, "%02X", c);
    return b;
}

// Quoted-printable encoder. A CRLF pair passes through as a line break; a CR or LF standing alone
// is escaped like any other control byte, as =0D or =0A.
std::string Qp(const std::string& s)
{
    std::string out;
    size_t line = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
            out += "\r\n";
            line = 0;
            ++i;
            continue;
        }
        // A blank at the end of a line is written as =20, because blanks there may be stripped on
        // the way and a decoder drops them.
        bool atEol = i + 1 == s.size() || s[i + 1] == '\r';
        std::string piece = (c > 32 && c < 127 && c != '=') || (c == ' ' && !atEol) ? std::string(1, char(c)) : "=" + Hex2(c);
        // The soft break's own "=" brings a line to 76 characters at most, the limit of the
        // encoding. Pieces are added whole, so an escape is never split: at 74 characters "=E9"
        // would make 77, so the line is broken first.
        if (line + piece.size() > 75) {
            out += "=\r\n";
            line = 0;
        }
        out += piece;
        line += piece.size();
    }
    return out;
}

// Content of the n-th leaf of a mail: unique, so each is found in one place.
std::string Content(const std::string& tag, const std::string& text) { return "[" + tag + "] " + text; }

// `typeLines` are complete header lines, each with its CRLF. Callers fill the leaf's names and
// leave its bytes empty, since those are set here from the unencoded input.
Entity Leaf(const std::string& typeLines, const std::string& bytes, Enc enc, CorpusLeaf leaf = {})
{
    Entity e;
    e.head = typeLines;
    // Plain adds no encoding line, which leaves the caller free to state one in `typeLines`, as
    // the 8bit and x-uuencode mails do.
    if (enc == Enc::Qp) e.head += "Content-Transfer-Encoding: quoted-printable\r\n";
    if (enc == Enc::B64) e.head += "Content-Transfer-Encoding: base64\r\n";
    e.body = enc == Enc::Qp ? Qp(bytes) : enc == Enc::B64 ? Base64(bytes) : bytes;
    leaf.bytes = bytes;
    e.leaves.push_back(leaf);
    // A line break after base64 text is not part of the decoded data, but after plain or
    // quoted-printable text it is. Mail uses this flag to add that break to the expected bytes.
    e.single = enc != Enc::B64;
    return e;
}

Entity Text(const std::string& bytes, Enc enc = Enc::Plain, const std::string& charset = "us-ascii")
{
    return Leaf("Content-Type: text/plain; charset=\"" + charset + "\"\r\n", bytes, enc);
}

// The charset is fixed, so the bytes passed must be UTF-8 or plain ASCII.
Entity Html(const std::string& bytes, Enc enc = Enc::Qp)
{
    return Leaf("Content-Type: text/html; charset=\"utf-8\"\r\n", bytes, enc);
}

// An attachment whose name parameters are given as sent.
Entity File(const std::string& type, const std::string& nameParams, const std::string& bytes, std::u16string name,
            const std::string& systemName = "")
{
    // Nothing is put between the semicolon and the name parameters, so they must begin with a
    // blank or with a folded line.
    return Leaf("Content-Type: " + type + "\r\nContent-Disposition: attachment;" + nameParams + "\r\n", bytes, Enc::B64,
                {"", std::move(name), systemName});
}

Entity Multi(const std::string& subtype, const std::string& boundary, const std::vector<Entity>& parts,
             const std::string& preamble = "", const std::string& epilogue = "")
{
    Entity e;
    // `subtype` may bring parameters of its own, as in "report; report-type=delivery-status"; the
    // boundary follows them.
    e.head = "Content-Type: multipart/" + subtype + ";\r\n\tboundary=\"" + boundary + "\"\r\n";
    e.body = preamble;
    for (const auto& p : parts) {
        // The CRLF after a part's body belongs to the next delimiter, not to the part, so the leaf
        // bytes do not include it. A part with an empty head gets the blank line right after its
        // delimiter, which means a part without headers. A preamble has to end in CRLF, or the
        // first delimiter would not start a line.
        e.body += "--" + boundary + "\r\n" + p.head + "\r\n" + p.body + "\r\n";
        e.leaves.insert(e.leaves.end(), p.leaves.begin(), p.leaves.end());
    }
    e.body += "--" + boundary + "--\r\n" + epilogue;
    return e;
}

CorpusMail Mail(const std::string& what, const std::string& headers, const Entity& e)
{
    // `headers` must end in CRLF. The blank line after the entity's head is added here, so no head
    // may bring its own.
    CorpusMail m{what, headers + "MIME-Version: 1.0\r\n" + e.head + "\r\n" + e.body + "\r\n", e.leaves};
    // A message of one text part ends with that part: the last line break is its own.
    if (e.single) m.leaves[0].bytes += "\r\n";
    return m;
}

// The inner message goes in unencoded with all its headers. Its leaves become the leaves of this
// entity, so the forward is not expected as a file of its own.
Entity Forward(const CorpusMail& inner, const std::string& extra = "")
{
    Entity e;
    e.head = "Content-Type: message/rfc822" + extra + "\r\n";
    e.body = inner.text;
    e.leaves = inner.leaves;
    return e;
}

std::string Headers(const std::string& from, const std::string& subject, const std::string& extra = "")
{
    return "Return-Path: <" + from + ">\r\nReceived: from relay.example.net ([192.0.2.7]) by mail.corp.test;\r\n"
           "\tThu, 17 Dec 2026 08:12:01 +0100\r\nFrom: " + from + "\r\nTo: Bob <bob@corp.test>\r\nSubject: " +
           subject + "\r\nDate: Thu, 17 Dec 2026 08:11:58 +0100\r\nMessage-ID: <" +
           std::to_string(subject.size()) + "." + std::to_string(from.size()) + "@example.net>\r\n" + extra;
}

// RFC 2047 word and RFC 2231 value of some bytes in a charset.
std::string Word(const std::string& charset, const std::string& bytes)
{
    return "=?" + charset + "?B?" + Base64(bytes) + "?=";
}

std::string QWord(const std::string& charset, const std::string& bytes)
{
    std::string w = "=?" + charset + "?Q?";
    // A blank is sent as "_", so a real underscore has to be escaped as =5F; a "?" would end the
    // word early and is escaped too. R\xE9sum\xE9.doc in iso-8859-1 becomes
    // =?iso-8859-1?Q?R=E9sum=E9.doc?=.
    for (unsigned char c : bytes) w += c == ' ' ? std::string("_") : c > 32 && c < 127 && c != '=' && c != '?' && c != '_' ? std::string(1, char(c)) : "=" + Hex2(c);
    return w + "?=";
}

// The language between the two quotes is left empty. The parameter this value is given to must
// have a name ending in "*", or the percent escapes are not decoded. \xA4 in iso-8859-15 gives
// iso-8859-15''%A4.
std::string Ext(const std::string& charset, const std::string& bytes)
{
    std::string v = charset + "''";
    for (unsigned char c : bytes) v += std::isalnum(c) || c == '.' || c == '-' ? std::string(1, char(c)) : "%" + Hex2(c);
    return v;
}

// A linear congruential generator: the same size and seed give the same bytes, which lets the
// stray-base64 mail build its file's content a second time. Unsigned arithmetic wraps by
// definition, and the bytes are taken from bit 16 up because the low bits repeat after short
// periods.
std::string Binary(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (auto& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return s;
}

// Replaces the first `from` in `text`.
std::string Bend(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    // Without a match the text comes back unchanged and the mail stays undamaged, so `from` has to
    // follow the exact spelling and line breaks that the builders write.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A message of one text and one file "<tag>.bin", damaged afterwards.
CorpusMail TextAndFile(const std::string& what, const std::string& from, const std::string& tag,
                       const std::string& subject, const std::string& text = "Text.", const std::string& extra = "")
{
    const std::string file = tag + ".bin";
    // The tag must be one letter and a number, otherwise stoul throws. The number sets both size
    // and seed: "c15" gives 1500 bytes from seed 15, and the boundary is "=_c15", which the edits
    // below search for.
    const unsigned seed = static_cast<unsigned>(std::stoul(tag.substr(1)));
    return Mail(what, Headers(from, "[" + tag + "] " + subject, extra),
                Multi("mixed", "=_" + tag,
                      {Text(Content(tag, text)), File("application/octet-stream", " filename=\"" + file + "\"",
                                                      Binary(100 * seed, seed), std::u16string(file.begin(), file.end()))}));
}

} // namespace

// The mails come in the order of their tags, c01 to c30. The messages wrapped inside c10, c12 and
// c14 carry the tag of the outer mail.
std::vector<CorpusMail> MailCorpus()
{
    std::vector<CorpusMail> c;
    const std::string ie = "X-Mailer: Microsoft Outlook Express 6.00.2900.5512\r\nX-Priority: 3\r\n";
    const std::string tb = "User-Agent: Mozilla/5.0 (Windows NT 6.1; rv:91.0) Gecko/20100101 Thunderbird/91.4.0\r\n";
    const std::string list = "List-Id: Users of the tool <users.lists.example.org>\r\nPrecedence: list\r\n"
                             "List-Unsubscribe: <mailto:users-leave@lists.example.org>\r\n";

    // Mail programs, well formed.
    c.push_back(Mail("outlook express: text and HTML alternatives, an attachment",
                     Headers("\"Carla\" <carla@example.net>", "[c01] figures", ie),
                     Multi("mixed", "----=_NextPart_000_0012_01C8A1B2.3C4D5E60",
                           {Multi("alternative", "----=_NextPart_001_0013_01C8A1B2.3C4D5E60",
                                  {Text(Content("c01", "Hi Bob,\r\n\r\nthe figures.\r\n-- \r\nCarla"), Enc::Qp, "iso-8859-1"),
                                   Html(Content("c01", "<html><body><p>Hi Bob,</p><p>the figures.</p></body></html>"))}),
                            File("application/vnd.ms-excel; name=\"" + QWord("iso-8859-1", "R\xE9sum\xE9.doc") + "\"",
                                 " filename=\"" + QWord("iso-8859-1", "R\xE9sum\xE9.doc") + "\"", Binary(5000, 1),
                                 u"R\u00E9sum\u00E9.doc")},
                           "This is a multi-part message in MIME format.\r\n\r\n")));
    c.push_back(Mail("thunderbird: format=flowed text, RFC 2231 names", Headers("dora@example.org", "[c02] price list", tb),
                     Multi("mixed", "------------0A1B2C3D4E5F60718293A4B5",
                           {Leaf("Content-Type: text/plain; charset=UTF-8; format=flowed\r\n",
                                 Content("c02", "Hello, \r\nthe list is attached. \r\nDora"), Enc::Plain),
                            File("application/pdf; name=\"=?UTF-8?Q?=E2=82=AC_Preisliste_2026=2Epdf?=\"",
                                 "\r\n filename*=" + Ext("UTF-8", "\xE2\x82\xAC Preisliste 2026.pdf"), Binary(9000, 2),
                                 u"\u20AC Preisliste 2026.pdf"),
                            File("text/plain; charset=UTF-8",
                                 "\r\n filename*0*=" + Ext("iso-8859-15", "\xA4") + ";\r\n filename*1*=uro.txt",
                                 Content("c02", "euro notes"), u"\u20ACuro.txt")},
                           "This is a multi-part message in MIME format.\r\n")));
    // Three leaves are expected: the text, the HTML and the image. The image is inline and used by
    // the HTML through its Content-ID, but still counts as a leaf with its name.
    c.push_back(Mail("apple mail: alternatives with a related HTML part and an inline image",
                     Headers("Erik <erik@example.com>", "[c03] photo", "X-Mailer: Apple Mail (2.3445.104.11)\r\n"),
                     Multi("alternative", "Apple-Mail=_6F3A2B1C-0D9E-4F8A-B7C6-D5E4F3A2B1C0",
                           {Text(Content("c03", "Look at this."), Enc::Qp),
                            Multi("related", "Apple-Mail=_1B2C3D4E-5F60-7182-93A4-B5C6D7E8F901",
                                  {Html(Content("c03", "<html><body>Look <img src=\"cid:part1\"></body></html>")),
                                   Leaf("Content-Type: image/jpeg; name=\"IMG_0042.jpg\"\r\nContent-ID: <part1>\r\n"
                                        "Content-Disposition: inline; filename=\"IMG_0042.jpg\"\r\n",
                                        Binary(12000, 3), Enc::B64, {"", u"IMG_0042.jpg", ""})})})));
    // The signature has no Content-Disposition; its name comes from the Content-Type parameter
    // alone.
    c.push_back(Mail("mutt: a signed message", Headers("frank@example.org", "[c04] signed", "User-Agent: Mutt/1.10.1\r\n"),
                     Multi("signed; micalg=pgp-sha256; protocol=\"application/pgp-signature\"", "UlVJffJhOxMrjx7R",
                           {Text(Content("c04", "Signed words.")),
                            Leaf("Content-Type: application/pgp-signature; name=\"signature.asc\"\r\n"
                                 "Content-Description: Digital signature\r\n",
                                 "-----BEGIN PGP SIGNATURE-----\r\n\r\niQIzBAEBCAAdFiEE\r\n-----END PGP SIGNATURE-----",
                                 Enc::Plain, {"", u"signature.asc", ""})})));
    // The literals are split after \x9F because the next letter, e, is a hex digit and would be
    // read as part of the escape.
    c.push_back(Mail("web mail: base64 UTF-8 alternatives", Headers("gina@mail.example.com", "[c05] =?UTF-8?B?SGVsbG8=?="),
                     Multi("alternative", "000000000000a1b2c3d405e6f7a8",
                           {Text(Content("c05", "Gr\xC3\xBC\xC3\x9F" "e aus Wien"), Enc::B64, "UTF-8"),
                            Html(Content("c05", "<div dir=\"ltr\">Gr\xC3\xBC\xC3\x9F" "e aus Wien</div>"), Enc::B64)})));
    // The file holds generated bytes and does not begin with the TNEF signature, so tnef::RtfBody
    // returns nullopt for it and the whole file is expected under its name.
    c.push_back(Mail("outlook: a TNEF stream beside the text", Headers("hans@corp.example", "[c06] meeting"),
                     Multi("mixed", "----_=_NextPart_001_01C8A1B2.3C4D5E60",
                           {Text(Content("c06", "See the invitation.")),
                            Leaf("Content-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
                                 "Content-Disposition: attachment; filename=\"winmail.dat\"\r\n",
                                 Binary(3000, 6), Enc::B64, {"", u"winmail.dat", ""})})));
    // A single quoted-printable part is the whole message here, so Mail adds the last line break
    // to the expected HTML.
    c.push_back(Mail("newsletter: HTML only", Headers("news@shop.example", "[c07] offers", "List-Id: <news.shop.example>\r\n"),
                     Html(Content("c07", "<html><head><style>p{color:red}</style></head><body><p>Offers &amp; more"
                                         "</p><br>Unsubscribe</body></html>"))));
    // The subject carries the raw byte \xE9 without an encoded word, and the body is sent in the
    // same 8-bit form.
    c.push_back(Mail("a plain 8-bit message", Headers("ines@example.fr", "[c08] caf\xE9"),
                     Leaf("Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n",
                          Content("c08", "Un caf\xE9 cr\xE8me, s'il vous pla\xEEt."), Enc::Plain)));

    // Names in many charsets, and one without any.
    struct Named {
        const char* charset;
        // The name as bytes in `charset`; the field below is the same name in UTF-16. In
        // iso-8859-2, for example, \xA9 is U+0160.
        std::string bytes;
        std::u16string name;
    } names[] = {
        {"iso-8859-2", "\xA9kola.txt", u"\u0160kola.txt"},
        {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2.doc", u"\u041F\u0440\u0438\u0432\u0435\u0442.doc"},
        {"koi8-r", "\xEF\xD4\xDE\xC5\xD4.xls", u"\u041E\u0442\u0447\u0435\u0442.xls"},
        {"shift_jis", "\x8E\x91\x97\xBF.pdf", u"\u8CC7\u6599.pdf"},
        {"ISO-2022-JP", "\x1B$B;qNA\x1B(B.txt", u"\u8CC7\u6599.txt"},
        {"gb2312", "\xB1\xA8\xB8\xE6.doc", u"\u62A5\u544A.doc"},
        {"big5", "\xB3\xF8\xA7\x69.doc", u"\u5831\u544A.doc"},
        {"euc-kr", "\xBA\xB8\xB0\xED\xBC\xAD.hwp", u"\uBCF4\uACE0\uC11C.hwp"},
        {"iso-8859-7", "\xB8\xEA\xE8\xE5\xF3\xE7.doc", u"\u0388\u03BA\u03B8\u03B5\u03C3\u03B7.doc"},
    };
    std::vector<Entity> named = {Text(Content("c09", "Files from everywhere."))};
    int n = 0;
    for (const auto& nm : names) {
        ++n;
        // The two ways of sending a name take turns: n = 1 sends iso-8859-2 as an encoded word in
        // quotes, n = 2 sends windows-1251 as filename*= with percent escapes.
        std::string params = n % 2 ? " filename=\"" + Word(nm.charset, nm.bytes) + "\""
                                   : "\r\n filename*=" + Ext(nm.charset, nm.bytes);
        named.push_back(File("application/octet-stream", params, Content("c09", "file " + std::to_string(n)), nm.name));
    }
    // With no charset stated the bytes cannot be given a certain Unicode form, so the expected
    // name is empty and the raw bytes are expected in the last field instead.
    named.push_back(File("text/plain", " filename=\"\x80\x93 Angebot.txt\"", Content("c09", "no charset"), u"",
                         "\x80\x93 Angebot.txt"));
    c.push_back(Mail("names in many charsets", Headers("jana@example.cz", "[c09] names"), Multi("mixed", "=_names", named)));

    // Mailing lists.
    CorpusMail d1 = Mail("", Headers("kim@example.org", "[c10] first"), Text(Content("c10", "First post.")));
    CorpusMail d2 = Mail("", Headers("lee@example.org", "[c10] second"),
                         Multi("mixed", "=_inner10", {Text(Content("c10", "Second post.")),
                                                      File("text/csv", " filename=\"data.csv\"",
                                                           Content("c10", "a,b\r\n1,2"), u"data.csv")}));
    // An empty head makes Multi write a part without headers, and in a multipart/digest the
    // default type of such a part is message/rfc822. The first post's leaf already ends in the
    // CRLF that Mail added; the CRLF before the next delimiter is a further one.
    auto digestPart = [](const CorpusMail& m) {
        Entity e;
        e.body = m.text;
        e.leaves = m.leaves;
        return e;
    };
    // Five leaves in order: the topics, the first post, the second post, its data.csv and the list
    // footer.
    c.push_back(Mail("mailing list digest: parts without a type are messages",
                     Headers("users-request@lists.example.org", "[c10] Users Digest, Vol 3, Issue 7", list),
                     Multi("mixed", "===============1234567890==",
                           {Text(Content("c10", "Today's Topics:\r\n   1. first\r\n   2. second")),
                            Multi("digest", "===============0987654321==", {digestPart(d1), digestPart(d2)}),
                            Text(Content("c10", "_______________________________________________\r\nUsers mailing list"))})));
    // The footer is a leaf of its own beside the two alternatives, so it must not be lost when one
    // of them is chosen as the body.
    c.push_back(Mail("mailing list footer after the poster's alternatives", Headers("mia@example.org", "[c11] question", list),
                     Multi("mixed", "===============5555555555==",
                           {Multi("alternative", "000000000000f0e1d2c3",
                                  {Text(Content("c11", "How do I?"), Enc::Qp, "UTF-8"),
                                   Html(Content("c11", "<div>How do I?</div>"))}),
                            Text(Content("c11", "--\r\nTo leave, write to users-leave@lists.example.org"))})));
    // Not added to the list itself, so it has no description; it travels inside the report that
    // follows.
    CorpusMail bounced = Mail("", Headers("bob@corp.test", "[c12] lost mail"),
                              Multi("mixed", "=_lost", {Text(Content("c12", "The original.")),
                                                        File("application/zip", " filename=\"a.zip\"", Binary(700, 12), u"a.zip")}));
    // The returned message is opened, so four leaves are expected: the notice, the status part,
    // the original text and a.zip.
    c.push_back(Mail("delivery report with the returned message",
                     Headers("MAILER-DAEMON@relay.example.net", "[c12] Undelivered Mail Returned to Sender"),
                     Multi("report; report-type=delivery-status", "6A4B2C1D.1702800000/relay.example.net",
                           {Text(Content("c12", "This is the mail system at relay.example.net.")),
                            Leaf("Content-Description: Delivery report\r\nContent-Type: message/delivery-status\r\n",
                                 Content("c12", "Reporting-MTA: dns; relay.example.net\r\n\r\nStatus: 5.1.1"), Enc::Plain),
                            Forward(bounced)})));
    // Returned headers are an ordinary text part, not a message to open, so all three parts are
    // leaves.
    c.push_back(Mail("delivery report with returned headers only", Headers("postmaster@corp.example", "[c13] Delivery Status"),
                     Multi("report; report-type=delivery-status", "=_report13",
                           {Text(Content("c13", "Your message could not be delivered.")),
                            Leaf("Content-Type: message/delivery-status\r\n", Content("c13", "Status: 4.4.7"), Enc::Plain),
                            Leaf("Content-Type: text/rfc822-headers\r\n", Content("c13", "Subject: lost"), Enc::Plain)})));

    // Forwards inside forwards.
    CorpusMail inner = Mail("", Headers("nora@example.org", "[c14] innermost"),
                            Multi("mixed", "=_c14a", {Text(Content("c14", "Innermost text.")),
                                                      File("image/png", " filename=\"dot.png\"", Binary(400, 14), u"dot.png")}));
    // Each level has its own boundary, so the closing line of an inner message cannot end an outer
    // one.
    CorpusMail middle = Mail("", Headers("omar@example.org", "Fwd: [c14] innermost"),
                             Multi("mixed", "=_c14b", {Text(Content("c14", "Forwarding this.")), Forward(inner)}));
    // Four leaves come out, from the outermost text to the innermost picture. The name fwd.eml is
    // not among them, because the forward is replaced by its contents.
    c.push_back(Mail("forwards inside forwards", Headers("pia@example.org", "Fwd: Fwd: [c14] innermost"),
                     Multi("mixed", "=_c14c", {Text(Content("c14", "And again.")), Forward(middle, "; name=\"fwd.eml\"")})));

    // Damaged mail.
    CorpusMail m;
    m = TextAndFile("closing boundary missing", "quinn@example.org", "c15", "unclosed");
    // The file's base64 now runs to the end of the message. Both leaves stay as they were, so the
    // last part must be kept although nothing closes it.
    m.text = Bend(m.text, "--=_c15--\r\n", "");
    c.push_back(m);
    // Leaf is used in place of Multi, so the header claims a multipart while the body is bare
    // text. What is expected is that text as one leaf, with the final line break.
    m = Mail("boundary never appears", Headers("rita@example.org", "[c16] no parts"),
             Leaf("Content-Type: multipart/mixed; boundary=\"=_never\"\r\n", Content("c16", "Only text here."), Enc::Plain));
    c.push_back(m);
    // The same holds here, where the header names no boundary to look for.
    m = Mail("multipart without a boundary parameter", Headers("sam@example.org", "[c17] no boundary"),
             Leaf("Content-Type: multipart/alternative\r\n", Content("c17", "Plain words."), Enc::Plain));
    c.push_back(m);
    // The inner closing line is also a closing line of the outer multipart, yet the file comes
    // after it. All three leaves are expected, so reading must not stop at the first close.
    m = Mail("a nested multipart reusing the outer boundary", Headers("tara@example.org", "[c18] reused"),
             Multi("mixed", "=_same",
                   {Multi("alternative", "=_same", {Text(Content("c18", "plain")), Html(Content("c18", "<b>rich</b>"))}),
                    File("application/pdf", " filename=\"c18.pdf\"", Binary(800, 18), u"c18.pdf")}));
    c.push_back(m);
    m = TextAndFile("boundary as an RFC 2231 parameter", "uma@example.org", "c19", "2231 boundary");
    // %3D is "=", so the parameter decodes to =_c19, the same boundary that the delimiter lines
    // still use.
    m.text = Bend(m.text, "boundary=\"=_c19\"", "boundary*=us-ascii'en'%3D_c19");
    c.push_back(m);
    m = Mail("headers not followed by a blank line", Headers("vic@example.org", "[c20] no blank line"),
             Leaf("Content-Type: text/plain\r\n", Content("c20", "Hello Bob, no blank line above."), Enc::Plain));
    // The text now follows the last header directly. It has no colon, so it cannot be a header
    // line and must be taken as the start of the body.
    m.text = Bend(m.text, "text/plain\r\n\r\n", "text/plain\r\n");
    c.push_back(m);
    m = Mail("an mbox separator first", Headers("walt@example.org", "[c21] mbox"), Text(Content("c21", "From the archive.")));
    // Put in front after the mail is built, so it stands before the first header. The time in it
    // contains colons, but the blank after "From" rules out a header name.
    m.text = "From walt@example.org Thu Dec 17 08:11:58 2026\r\n" + m.text;
    c.push_back(m);
    // The nameless line falls between Message-ID and MIME-Version. The headers after it, with the
    // boundary among them, must still be read, or the two parts would not be found.
    m = TextAndFile("a header line without a name", "xena@example.org", "c22", "nameless", "Text.", ": stray value\r\n");
    c.push_back(m);
    m = TextAndFile("part headers not followed by a blank line", "yann@example.org", "c23", "part without blank",
                    "Dear Bob: the text.");
    // Only the first match is changed, which is the text part's header. The text contains a colon,
    // but blanks stand before it, so "[c23] Dear Bob" is no header name and the whole line is
    // expected as content.
    m.text = Bend(m.text, "charset=\"us-ascii\"\r\n\r\n", "charset=\"us-ascii\"\r\n");
    c.push_back(m);
    // The lines in the text begin with the boundary but go on with other characters, so they are
    // content: "--=_c24x" is a longer word, and " two" and " three" are more than trailing blanks.
    m = TextAndFile("boundary-like lines inside a part, delimiters with trailing blanks", "zoe@example.org", "c24", "blanks",
                    "one\r\n--=_c24x\r\n--=_c24 two\r\n--=_c24-- three");
    // The inner edit includes the start of the Content-Type line so that it hits the first real
    // delimiter. The outer one needs CRLF right after the closing dashes, so it passes over
    // "--=_c24-- three" in the text.
    m.text = Bend(Bend(m.text, "--=_c24\r\nContent-Type: text", "--=_c24 \t\r\nContent-Type: text"), "--=_c24--\r\n", "--=_c24--  \r\n");
    c.push_back(m);
    m = TextAndFile("base64 with stray characters", "adam@example.org", "c25", "stray");
    // Must repeat the size and seed that TextAndFile derives from "c25", 100 * 25 bytes and 25, or
    // the search below finds nothing.
    const std::string encoded = Base64(Binary(2500, 25));
    // The two strays go in after the first four characters, and the blank line in the pattern ties
    // the match to the start of the part's body. Characters outside the base64 alphabet are to be
    // ignored, so the leaf keeps its original bytes.
    m.text = Bend(m.text, "\r\n\r\n" + encoded.substr(0, 8), "\r\n\r\n" + encoded.substr(0, 4) + "*!" + encoded.substr(4, 4));
    c.push_back(m);
    // An encoding that is not known cannot be undone, so the leaf expects the uuencoded text
    // exactly as sent.
    m = Mail("an unknown transfer encoding", Headers("bea@example.org", "[c26] uuencode"),
             Multi("mixed", "=_c26", {Text(Content("c26", "Text.")),
                                      Leaf("Content-Type: application/octet-stream; name=\"c26.uu\"\r\n"
                                           "Content-Transfer-Encoding: x-uuencode\r\n",
                                           Content("c26", "begin 644 c26\r\n#86)C\r\n`\r\nend"), Enc::Plain,
                                           {"", u"c26.uu", ""})}));
    c.push_back(m);
    // The type has no slash and no subtype; the body is still expected as one text leaf.
    m = Mail("text without a subtype", Headers("carl@example.org", "[c27] bare text"),
             Leaf("Content-Type: text\r\n", Content("c27", "A bare text type."), Enc::Plain));
    c.push_back(m);
    // The plain part comes first but holds only a line break, so the HTML is the one part with
    // something to read.
    m = Mail("a blank plain alternative", Headers("dina@example.org", "[c28] blank plain"),
             Multi("alternative", "=_c28", {Leaf("Content-Type: text/plain\r\n", "\r\n", Enc::Plain),
                                            Html(Content("c28", "<p>Only here.</p>"))}));
    m.leaves.erase(m.leaves.begin()); // blank: nothing to find
    c.push_back(m);
    m = Mail("a header continued before any header", Headers("emil@example.org", "[c29] folded first"),
             Text(Content("c29", "Text.")));
    // A line that starts with a blank continues the header before it, and here there is none. The
    // real headers follow directly and must still be read.
    m.text = " folded junk\r\n" + m.text;
    c.push_back(m);
    // None of the four parts has a name, and all are expected in this order, so the texts after
    // the first must be kept too.
    m = Mail("text parts without names after the body", Headers("fay@example.org", "[c30] many texts"),
             Multi("mixed", "=_c30", {Text(Content("c30", "first")), Text(Content("c30", "second")),
                                      Html(Content("c30", "<i>third</i>")), Text(Content("c30", "fourth"))}));
    c.push_back(m);
    return c;
}

} // namespace storekit
