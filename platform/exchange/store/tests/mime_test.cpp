// MIME reader: multipart mail with base64 attachments, forwarded messages,
// damaged mail read as mail readers read it, every part kept, names in
// their charsets, dates and the decoders.
#include "MailCorpus.h"
#include "Mime.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The span only borrows the string's memory. A temporary argument lives to the end of the full
// expression, so parsing within the same statement works, while a span kept in a variable would
// dangle. The length comes from the string, so zero bytes inside it count.
std::span<const uint8_t> Bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The pieces a reader must tell apart: a folded boundary header, a preamble and epilogue outside
// the parts, and two attachments that are encoded and named differently. "AAEC/w==" stands for 00
// 01 02 FF. In the last part "=E9" is one byte and "=" at a line's end joins the two lines. The
// forwarding test wraps this same message, so a change here shows there too.
const std::string kTwoAttachments =
    "From: \"Alice Smith\" <alice@example.com>\r\n"
    "To: Bob <bob@corp.test>, carol@corp.test\r\n"
    "Subject: Quarterly figures\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed;\r\n boundary=\"XYZ\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--XYZ\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "Hello Bob,\r\nsee attached.\r\n"
    "--XYZ\r\n"
    "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"report.doc\"\r\n"
    "\r\n"
    "AAEC/w==\r\n"
    "--XYZ\r\n"
    "Content-Type: text/plain; name=notes.txt\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "caf=E9 =\r\nau lait\r\n"
    "--XYZ--\r\n"
    "epilogue\r\n";

TEST(Mime, ReadsMultipartWithAttachments)
{
    auto r = mime::Parse(Bytes(kTwoAttachments));
    ASSERT_TRUE(r.message) << r.error;
    const auto& m = *r.message;
    EXPECT_EQ(m.subject, "Quarterly figures");
    EXPECT_EQ(m.from.displayName, "Alice Smith");
    EXPECT_EQ(m.from.address, "alice@example.com");
    ASSERT_EQ(m.to.size(), 2u);
    EXPECT_EQ(m.to[1].address, "carol@corp.test");
    // The line break before a delimiter belongs to the delimiter, so the inner break stays and the
    // last one goes.
    EXPECT_EQ(m.body, "Hello Bob,\r\nsee attached.");
    ASSERT_EQ(m.attachments.size(), 2u);
    // The disposition's filename wins over the "a.bin" in the content type.
    EXPECT_EQ(m.attachments[0].fileName, "report.doc");
    EXPECT_EQ(m.attachments[0].data, (std::vector<uint8_t>{0, 1, 2, 0xFF}));
    // This part has no disposition at all; being a text part after the body, it becomes an
    // attachment and takes its name from the content type.
    EXPECT_EQ(m.attachments[1].fileName, "notes.txt");
    EXPECT_EQ(std::string(m.attachments[1].data.begin(), m.attachments[1].data.end()), "caf\xE9 au lait");
    // The raw header block is kept from its first line and stops before the preamble.
    EXPECT_TRUE(m.headers.starts_with("From:"));
    EXPECT_EQ(m.headers.find("preamble"), std::string::npos);
}

// A message in, what the store keeps out: subject, body, and each
// attachment's name and bytes in order.
struct Expected {
    const char* what;
    std::string text;
    std::string subject;
    std::string body;
    std::vector<std::pair<std::string, std::string>> attachments;
};

// A failed ASSERT returns from this function only, so the loops calling it go on to their next
// case. The attachments are compared as one ordered list: a lost, extra, renamed or swapped one
// fails the case.
void ExpectRead(const Expected& c)
{
    // The text belongs to the case, which outlives the call, so the borrowed bytes stay valid
    // while the result is checked.
    auto r = mime::Parse(Bytes(c.text));
    ASSERT_TRUE(r.message) << c.what << ": " << r.error;
    const auto& m = *r.message;
    EXPECT_EQ(m.subject, c.subject) << c.what;
    EXPECT_EQ(m.body, c.body) << c.what;
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& a : m.attachments) got.push_back({a.fileName, std::string(a.data.begin(), a.data.end())});
    EXPECT_EQ(got, c.attachments) << c.what;
}

// Ends with the blank line that closes the headers, so a case appends the first "--B" line
// directly.
const std::string kHead = "From: a@b.c\r\nSubject: s\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n";
// Follows a delimiter line. Its final line break belongs to the next delimiter; when none follows,
// the base64 decoder skips it, so the same three bytes result either way.
const std::string kFilePart = "Content-Type: application/octet-stream; name=a.bin\r\n"
                              "Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n";
// The explicit length is needed: the literal starts with a zero byte, and a string built from the
// pointer alone would be empty.
const std::pair<std::string, std::string> kFile = {"a.bin", std::string("\0\1\2", 3)};

TEST(Mime, StoresDamagedMailAsMailReadersReadIt)
{
    // Each case pairs one kind of damage with the reading expected. A part that no delimiter
    // closes keeps its final line break, one that is closed loses it: "last line\r\n" against
    // "text". Without a blank line, the headers end at the first line that cannot be a header:
    // "Hello Bob," has no colon, and "Dear Bob: hello" has a blank before its colon. The encoded
    // boundary "%3D_x" becomes "=_x", and the pieces "ab" and "cd" join to "abcd". In the last
    // case "AA*E!C" reads as "AAEC", bytes 0, 1, 2.
    const Expected cases[] = {
        {"closing boundary missing: the last part ends with the message",
         kHead + "--B\r\n\r\ntext\r\n--B\r\n" + kFilePart, "s", "text", {kFile}},
        {"an unclosed text part keeps its bytes to the end", kHead + "--B\r\n\r\nlast line\r\n", "s", "last line\r\n", {}},
        {"boundary never appears: one text part", kHead + "no parts here\r\n", "s", "no parts here\r\n", {}},
        {"no boundary parameter: one text part",
         "Subject: s\r\nContent-Type: multipart/mixed\r\n\r\n--B\r\n\r\ntext\r\n--B--\r\n", "s",
         "--B\r\n\r\ntext\r\n--B--\r\n", {}},
        {"a nested multipart reusing the outer boundary",
         kHead + "--B\r\nContent-Type: multipart/alternative; boundary=B\r\n\r\n--B\r\nContent-Type: text/plain\r\n\r\n"
                 "plain\r\n--B\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--B--\r\n--B\r\n" + kFilePart + "--B--\r\n",
         "s", "plain", {{"attachment.htm", "<p>html</p>"}, kFile}},
        {"boundary-like lines inside a part stay text; delimiters may have trailing blanks",
         kHead + "--B \t\r\n\r\none\r\n--Bx\r\n--B two\r\n--B-- three\r\n--B  \r\n" + kFilePart + "--B-- \r\nepilogue\r\n",
         "s", "one\r\n--Bx\r\n--B two\r\n--B-- three", {kFile}},
        {"boundary as an RFC 2231 parameter",
         "Subject: s\r\nContent-Type: multipart/mixed; boundary*=us-ascii'en'%3D_x\r\n\r\n--=_x\r\n\r\ntext\r\n--=_x\r\n" +
             kFilePart + "--=_x--\r\n",
         "s", "text", {kFile}},
        {"boundary in RFC 2231 pieces",
         "Subject: s\r\nContent-Type: multipart/mixed;\r\n boundary*0=\"ab\"; boundary*1=cd\r\n\r\n--abcd\r\n\r\ntext\r\n--abcd--\r\n",
         "s", "text", {}},
        {"headers not followed by a blank line", "From: a@b.c\r\nSubject: s\r\nHello Bob,\r\nsee you.\r\n", "s",
         "Hello Bob,\r\nsee you.\r\n", {}},
        {"part headers not followed by a blank line",
         kHead + "--B\r\nContent-Type: text/plain\r\nDear Bob: hello\r\n--B--\r\n", "s", "Dear Bob: hello", {}},
        {"an mbox separator first", "From alice@example.com Thu Dec 17 04:20:26 2026\r\nFrom: a@b.c\r\nSubject: s\r\n\r\nbody",
         "s", "body", {}},
        {"a header line without a name", "From: a@b.c\r\n: stray\r\nSubject: s\r\n\r\nbody", "s", "body", {}},
        {"a continuation before the first header", " folded\r\nSubject: s\r\n\r\nbody", "s", "body", {}},
        {"no headers at all", "just text\r\n", "", "just text\r\n", {}},
        {"an unknown transfer encoding keeps the bytes as sent",
         kHead + "--B\r\nContent-Transfer-Encoding: x-uue\r\nContent-Disposition: attachment; filename=x.uu\r\n\r\n"
                 "begin 644 x\r\n--B--\r\n",
         "s", "", {{"x.uu", "begin 644 x"}}},
        {"base64 with characters outside its alphabet",
         kHead + "--B\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=x\r\n\r\n"
                 "AA*E!C\r\n--B--\r\n",
         "s", "", {{"x", std::string("\0\1\2", 3)}}},
    };
    for (const auto& c : cases) ExpectRead(c);

    // Past the bounds the reader still refuses, with its reason.
    EXPECT_EQ(mime::Parse(Bytes(std::string())).error, "empty message");
}

TEST(Mime, KeepsEveryPartThatIsNotTheBody)
{
    // Includes the delimiter and the blank line, so a case appends the part's text at once.
    const std::string plain = "--B\r\nContent-Type: text/plain\r\n\r\n";
    // The first usable plain text is the body, and the other parts become attachments. Those
    // without a name get one by type: "attachment.htm" for HTML, "attachment.txt" for other text,
    // "attachment.bin" for the delivery status. When HTML supplies the body, tags such as p, div
    // and br turn into line breaks, the style content is dropped and entities are decoded, while
    // the page itself stays attached unchanged. A plain alternative holding nothing but a line
    // break is neither body nor attachment.
    const Expected cases[] = {
        {"inline text parts after the first in multipart/mixed",
         kHead + plain + "message\r\n--B\r\n" + kFilePart + "--B\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
                 "-- list footer\r\n--B--\r\n",
         "s", "message", {kFile, {"attachment.txt", "-- list footer"}}},
        {"a delivery report",
         "Subject: s\r\nContent-Type: multipart/report; report-type=delivery-status; boundary=B\r\n\r\n" + plain +
             "could not deliver\r\n--B\r\nContent-Type: message/delivery-status\r\n\r\nStatus: 5.1.1\r\n"
             "--B\r\nContent-Type: text/rfc822-headers\r\n\r\nSubject: lost\r\n--B--\r\n",
         "s", "could not deliver",
         {{"attachment.bin", "Status: 5.1.1"}, {"attachment.txt", "Subject: lost"}}},
        {"alternatives: the plain one is the body, the richer ones stay",
         "Subject: s\r\nContent-Type: multipart/alternative; boundary=B\r\n\r\n" + plain + "hi\r\n"
             "--B\r\nContent-Type: text/enriched\r\n\r\n<bold>hi</bold>\r\n--B\r\nContent-Type: text/html\r\n\r\n"
             "<b>hi</b>\r\n--B--\r\n",
         "s", "hi", {{"attachment.txt", "<bold>hi</bold>"}, {"attachment.htm", "<b>hi</b>"}}},
        {"HTML only: its text is the body, the page stays",
         "Subject: s\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>Hello&nbsp;<b>Bob</b></p>"
         "<style>p{}</style>a &amp; b<br>end</body></html>",
         "s", "\r\nHello Bob\r\na & b\r\nend", {{"attachment.htm", "<html><body><p>Hello&nbsp;<b>Bob</b></p>"
                                                   "<style>p{}</style>a &amp; b<br>end</body></html>"}}},
        {"a blank plain alternative gives way to the HTML one",
         "Subject: s\r\nContent-Type: multipart/alternative; boundary=B\r\n\r\n" + plain + "\r\n\r\n"
             "--B\r\nContent-Type: text/html\r\n\r\n<div>hi</div>\r\n--B--\r\n",
         "s", "\r\nhi\r\n", {{"attachment.htm", "<div>hi</div>"}}},
        {"\"text\" without a subtype is plain text", "Subject: s\r\nContent-Type: text\r\n\r\nbody", "s", "body", {}},
        {"a part typed \"text\" in a multipart", kHead + "--B\r\nContent-Type: TEXT ; charset=x\r\n\r\nbody\r\n--B--\r\n",
         "s", "body", {}},
    };
    for (const auto& c : cases) ExpectRead(c);
}

TEST(Mime, ReadsDigestPartsAsMessages)
{
    // The blank line directly after "--D" means the part has no headers of its own; in a digest
    // such a part defaults to a message, and the From line that follows belongs to that inner
    // message. Only the last part states text/plain.
    const std::string text =
        "Subject: list digest\r\nContent-Type: multipart/digest; boundary=D\r\n\r\n"
        "--D\r\n\r\nFrom: one@list.test\r\nSubject: first\r\n\r\nfirst body\r\n"
        "--D\r\n\r\nFrom: two@list.test\r\nSubject: second\r\n\r\nsecond body\r\n"
        "--D\r\nContent-Type: text/plain\r\n\r\nend of digest\r\n--D--\r\n";
    auto r = mime::Parse(Bytes(text));
    ASSERT_TRUE(r.message) << r.error;
    // The body comes from the one text part, though two messages stand before it.
    EXPECT_EQ(r.message->body, "end of digest");
    ASSERT_EQ(r.message->attachments.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const auto& a = r.message->attachments[i];
        EXPECT_EQ(a.contentType, "message/rfc822");
        // Stops the test before the dereferences below when the part was not read as a message.
        ASSERT_TRUE(a.embedded) << i;
        EXPECT_EQ(a.embedded->subject, i == 0 ? "first" : "second");
        EXPECT_EQ(a.embedded->body, i == 0 ? "first body" : "second body");
    }
}

TEST(Mime, DecodesAttachmentNamesWithTheirCharsets)
{
    // A name is expected as runs of undecoded bytes, each with its charset in lower case, or an
    // empty charset where the mail states none. Neighbouring encoded words of one charset merge
    // and lose the blank between them, giving "r\xE9sum\xE9 2026.doc" as one run; blanks beside
    // plain text stay, as in " plain ". A language tag such as "*ja" is dropped. The extended
    // "filename*" wins over a simple "filename", and a malformed encoded word is kept literally.
    struct Case {
        const char* header; // of a part
        std::vector<mime::Text> name;
    } cases[] = {
        {"Content-Type: application/pdf; name=\"=?UTF-8?B?w6lsw6h2ZS5wZGY=?=\"", {{"utf-8", "\xC3\xA9l\xC3\xA8ve.pdf"}}},
        {"Content-Disposition: attachment; filename*=UTF-8''%E2%82%AC%20rate.xls", {{"utf-8", "\xE2\x82\xAC rate.xls"}}},
        {"Content-Disposition: attachment;\r\n filename*0*=iso-8859-1'fr'caf%E9;\r\n filename*1=\".txt\"",
         {{"iso-8859-1", "caf\xE9.txt"}}},
        {"Content-Disposition: attachment; filename=\"cafe.txt\"; filename*=koi8-r''%F0%D2.txt", {{"koi8-r", "\xF0\xD2.txt"}}},
        {"Content-Type: text/plain; name=\"=?iso-8859-1?Q?r=E9sum=E9?= =?iso-8859-1?Q?_2026.doc?=\"",
         {{"iso-8859-1", "r\xE9sum\xE9 2026.doc"}}},
        {"Content-Type: text/plain; name=\"=?utf-8?q?a?= plain =?ISO-2022-JP*ja?B?GyRCJEIbKEI=?=.txt\"",
         {{"utf-8", "a"}, {"", " plain "}, {"iso-2022-jp", "\x1B$B$B\x1B(B"}, {"", ".txt"}}},
        {"Content-Disposition: attachment; filename=\"\x80\x93 quotes.txt\"", {{"", "\x80\x93 quotes.txt"}}},
        {"Content-Disposition: attachment; filename=\"a \\\"b\\\";c.txt\"", {{"", "a \"b\";c.txt"}}},
        {"Content-Disposition: attachment; filename=plain name.txt ; size=3", {{"", "plain name.txt"}}},
        {"Content-Type: application/x; name=\"=?bogus.txt\"", {{"", "=?bogus.txt"}}},
    };
    for (const auto& c : cases) {
        // The second disposition line makes the parts that carry just a content type attachments
        // as well. For the cases that bring a disposition of their own it is a repeated header
        // without a filename, and the first one's name must survive it.
        std::string text = "Subject: s\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n" + std::string(c.header) +
                           "\r\nContent-Disposition: attachment\r\n\r\nabc\r\n--B--\r\n";
        auto r = mime::Parse(Bytes(text));
        ASSERT_TRUE(r.message) << c.header;
        ASSERT_EQ(r.message->attachments.size(), 1u) << c.header;
        const auto& a = r.message->attachments[0];
        // Equal counts are required before the loop indexes both lists.
        ASSERT_EQ(a.name.size(), c.name.size()) << c.header;
        std::string joined;
        for (size_t i = 0; i < c.name.size(); ++i) {
            EXPECT_EQ(a.name[i].charset, c.name[i].charset) << c.header;
            EXPECT_EQ(a.name[i].bytes, c.name[i].bytes) << c.header;
            joined += c.name[i].bytes;
        }
        // The single-string name is the runs' bytes joined without conversion, so it can mix
        // charsets; code that needs correct characters has to use the runs.
        EXPECT_EQ(a.fileName, joined) << c.header;
    }
}

TEST(Mime, NamesCharsetsByTheirCodePages)
{
    // 0 means that no code page is given. It covers "us-ascii" as well as unknown and empty names,
    // so a caller cannot tell these apart by the number.
    const std::pair<const char*, uint32_t> cases[] = {
        {"UTF-8", 65001},        {"iso-8859-1", 28591}, {"ISO-8859-15", 28605}, {"windows-1251", 1251},
        {"koi8-r", 20866},       {"iso-2022-jp", 50220}, {"Shift_JIS", 932},    {"gb2312", 936},
        {"big5", 950},           {"euc-kr", 949},        {"us-ascii", 0},       {"x-unknown", 0},
        {"", 0},
    };
    for (const auto& [name, cp] : cases) EXPECT_EQ(mime::CodePageOf(name), cp) << name;
}

// The bodies and the attachments' bytes of a message and of those inside it.
void Contents(const mime::Message& m, std::vector<std::string>& out)
{
    out.push_back(m.body);
    for (const auto& a : m.attachments) {
        // An embedded message adds its own body and parts in place of its raw bytes. The recursion
        // ends because the reader limits how deep messages are opened.
        if (a.embedded) Contents(*a.embedded, out);
        else out.push_back(std::string(a.data.begin(), a.data.end()));
    }
}

TEST(Mime, ReadsEveryPartOfTheMailCorpus)
{
    for (const auto& mail : storekit::MailCorpus()) {
        auto r = mime::Parse(Bytes(mail.text));
        ASSERT_TRUE(r.message) << mail.what << ": " << r.error;
        std::vector<std::string> found;
        Contents(*r.message, found);
        // Looks only for loss: every expected leaf must appear somewhere, whatever its position or
        // name, and additional parts do not fail the test.
        for (const auto& leaf : mail.leaves)
            EXPECT_NE(std::find(found.begin(), found.end(), leaf.bytes), found.end())
                << mail.what << ": " << leaf.bytes.substr(0, 60);
    }
}

TEST(Mime, BoundsNesting)
{
    // The text stops inside the header block, so the first content type added by the loop becomes
    // the message's own and each later one heads the part opened just before it.
    std::string text = "From: a@b.c\r\n";
    for (int i = 0; i < 20; ++i)
        text += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" + std::to_string(i) + "\r\n";
    // The leading blank line ends the innermost part's headers.
    text += "\r\nx\r\n";
    // Closes the boundaries from the inside out, so depth is the only thing wrong with this mail.
    for (int i = 19; i >= 0; --i) text += "--b" + std::to_string(i) + "--\r\n";
    auto r = mime::Parse(Bytes(text));
    // Too many multipart levels refuse the whole mail, unlike too many messages inside messages,
    // where the deepest stays unopened.
    EXPECT_FALSE(r.message);
    EXPECT_EQ(r.error, "parts nested too deeply");
}

// A message carrying `inner` as a message/rfc822 part.
std::string Forwarding(const std::string& inner, const std::string& name = "")
{
    // Wrapping makes a text longer, so every level gets a boundary of its own: a 39-byte message
    // is wrapped with "F39", and the result, being longer, with a higher number. Equal boundaries
    // would let an inner delimiter end an outer part.
    const std::string f = "F" + std::to_string(inner.size()); // nested ones differ
    return "From: a@b.c\r\nSubject: Fwd\r\nContent-Type: multipart/mixed; boundary=" + f + "\r\n\r\n--" + f +
           "\r\nContent-Type: text/plain\r\n\r\nSee below.\r\n--" + f + "\r\nContent-Type: message/rfc822" +
           (name.empty() ? "" : "; name=\"" + name + "\"") + "\r\n\r\n" + inner + "\r\n--" + f + "--\r\n";
}

TEST(Mime, ReadsAForwardedMessageWithItsOwnAttachments)
{
    // The forwarded text contains its own "--XYZ" lines, closing delimiter included; they must act
    // inside the inner message and not end the outer part.
    auto r = mime::Parse(Bytes(Forwarding(kTwoAttachments)));
    ASSERT_TRUE(r.message) << r.error;
    EXPECT_EQ(r.message->body, "See below.");
    ASSERT_EQ(r.message->attachments.size(), 1u);
    const mime::Part& part = r.message->attachments[0];
    EXPECT_EQ(part.contentType, "message/rfc822");
    // A forwarded message without a name keeps an empty one, whereas unnamed text parts are given
    // a made-up name.
    EXPECT_EQ(part.fileName, "");
    ASSERT_TRUE(part.embedded);
    EXPECT_EQ(part.embedded->subject, "Quarterly figures");
    EXPECT_EQ(part.embedded->from.address, "alice@example.com");
    EXPECT_EQ(part.embedded->body, "Hello Bob,\r\nsee attached.");
    ASSERT_EQ(part.embedded->attachments.size(), 2u);
    EXPECT_EQ(part.embedded->attachments[0].fileName, "report.doc");

    // A forwarded part that is no message stays a plain part, whole.
    const std::string junk = "no headers here";
    // Assigning to r replaces the message that `part` refers into, so `part` must not be used from
    // here on.
    r = mime::Parse(Bytes(Forwarding(junk, "fwd.eml")));
    ASSERT_TRUE(r.message) << r.error;
    ASSERT_EQ(r.message->attachments.size(), 1u);
    EXPECT_FALSE(r.message->attachments[0].embedded);
    EXPECT_EQ(r.message->attachments[0].fileName, "fwd.eml");
    EXPECT_EQ(std::string(r.message->attachments[0].data.begin(), r.message->attachments[0].data.end()), junk);
}

TEST(Mime, BoundsMessagesInsideMessages)
{
    // Ten wraps give the outermost message and ten more inside it, two beyond what the reader
    // opens.
    std::string text = "From: x@y.z\r\nSubject: innermost\r\n\r\nbody";
    for (int i = 0; i < 10; ++i) text = Forwarding(text);
    auto r = mime::Parse(Bytes(text));
    ASSERT_TRUE(r.message) << r.error;
    int depth = 0;
    // Points into r, which has to stay unchanged while the loop follows the first attachment of
    // each level.
    const mime::Message* m = &*r.message;
    while (!m->attachments.empty() && m->attachments[0].embedded) {
        m = m->attachments[0].embedded.get();
        ++depth;
    }
    // Eight messages are opened below the outermost. The ninth, still holding the tenth, is left
    // as bytes, and the mail as a whole is accepted.
    EXPECT_EQ(depth, 8);
    ASSERT_EQ(m->attachments.size(), 1u); // the ninth stays a plain part
    EXPECT_EQ(m->attachments[0].contentType, "message/rfc822");
    EXPECT_FALSE(m->attachments[0].data.empty());
}

TEST(Mime, ReadsDates)
{
    // Times are counted in 100-nanosecond steps from 1 January 1601 UTC, so the first case is a
    // valid 0 and must differ from "no date". The offset is subtracted: 01:30 +0130 is midnight
    // UTC, the same value as the line before it, and 12:00 -0100 is 13:00 UTC. Weekday and seconds
    // may be missing, but a day the month lacks is refused, not carried over into March.
    struct Case {
        const char* text;
        std::optional<uint64_t> filetime;
    } cases[] = {
        {"Mon, 01 Jan 1601 00:00:00 +0000", 0},
        {"Tue, 01 Jan 1980 00:00:00 +0000", 119600064000000000ull},
        {"1 Jan 1980 01:30 +0130", 119600064000000000ull},
        {"Thu, 29 Feb 2024 12:00:00 -0100", 133536852000000000ull},
        {"Fri, 30 Feb 2024 12:00:00 +0000", std::nullopt},
        {"31 Foo 2024 12:00:00 +0000", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(mime::ParseDate(c.text), c.filetime) << c.text;
}

TEST(Mime, Base64Decoder)
{
    // Four characters carry three bytes. Characters outside the alphabet are skipped, padding ends
    // a group without ending the input ("TWE=TWE=" gives "MaMa"), and a lone "T" has only six
    // bits, too few for a byte, so nothing comes out.
    const std::pair<const char*, std::string> cases[] = {
        {"TWFu", "Man"}, {"TWE=\r\n", "Ma"}, {"T W\tF*u", "Man"}, {"TWE=TWE=", "MaMa"}, {"T", ""}, {"", ""},
    };
    for (const auto& [in, out] : cases) {
        auto d = mime::DecodeBase64(in);
        EXPECT_EQ(std::string(d.begin(), d.end()), out) << in;
    }
}

} // namespace
