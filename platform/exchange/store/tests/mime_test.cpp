// MIME reader: multipart mail with base64 attachments, forwarded messages,
// dates, and refusal of malformed input.
#include "Mime.h"

#include <gtest/gtest.h>

namespace {

std::span<const uint8_t> Bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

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
    EXPECT_EQ(m.body, "Hello Bob,\r\nsee attached.");
    ASSERT_EQ(m.attachments.size(), 2u);
    EXPECT_EQ(m.attachments[0].fileName, "report.doc");
    EXPECT_EQ(m.attachments[0].data, (std::vector<uint8_t>{0, 1, 2, 0xFF}));
    EXPECT_EQ(m.attachments[1].fileName, "notes.txt");
    EXPECT_EQ(std::string(m.attachments[1].data.begin(), m.attachments[1].data.end()), "caf\xE9 au lait");
    EXPECT_TRUE(m.headers.starts_with("From:"));
    EXPECT_EQ(m.headers.find("preamble"), std::string::npos);
}

TEST(Mime, RefusesMalformedInput)
{
    const std::string head = "From: a@b.c\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n";
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no closing boundary", head + "--B\r\n\r\ntext\r\n"},
        {"no boundary parameter", "From: a@b.c\r\nContent-Type: multipart/mixed\r\n\r\n--B--\r\n"},
        {"bad base64", head + "--B\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=x\r\n\r\n*$!\r\n--B--\r\n"},
        {"header without a colon", "From a@b.c\r\n\r\nbody"},
        {"continuation first", " folded\r\n\r\nbody"},
        {"unknown encoding", "From: a@b.c\r\nContent-Transfer-Encoding: x-uue\r\n\r\nbody"},
    };
    for (const auto& c : cases) EXPECT_FALSE(mime::Parse(Bytes(c.text)).message) << c.what;
}

TEST(Mime, BoundsNesting)
{
    std::string text = "From: a@b.c\r\n";
    for (int i = 0; i < 20; ++i)
        text += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" + std::to_string(i) + "\r\n";
    text += "\r\nx\r\n";
    for (int i = 19; i >= 0; --i) text += "--b" + std::to_string(i) + "--\r\n";
    auto r = mime::Parse(Bytes(text));
    EXPECT_FALSE(r.message);
    EXPECT_EQ(r.error, "parts nested too deeply");
}

// A message carrying `inner` as a message/rfc822 part.
std::string Forwarding(const std::string& inner, const std::string& name = "")
{
    const std::string f = "F" + std::to_string(inner.size()); // nested ones differ
    return "From: a@b.c\r\nSubject: Fwd\r\nContent-Type: multipart/mixed; boundary=" + f + "\r\n\r\n--" + f +
           "\r\nContent-Type: text/plain\r\n\r\nSee below.\r\n--" + f + "\r\nContent-Type: message/rfc822" +
           (name.empty() ? "" : "; name=\"" + name + "\"") + "\r\n\r\n" + inner + "\r\n--" + f + "--\r\n";
}

TEST(Mime, ReadsAForwardedMessageWithItsOwnAttachments)
{
    auto r = mime::Parse(Bytes(Forwarding(kTwoAttachments)));
    ASSERT_TRUE(r.message) << r.error;
    EXPECT_EQ(r.message->body, "See below.");
    ASSERT_EQ(r.message->attachments.size(), 1u);
    const mime::Part& part = r.message->attachments[0];
    EXPECT_EQ(part.contentType, "message/rfc822");
    EXPECT_EQ(part.fileName, "");
    ASSERT_TRUE(part.embedded);
    EXPECT_EQ(part.embedded->subject, "Quarterly figures");
    EXPECT_EQ(part.embedded->from.address, "alice@example.com");
    EXPECT_EQ(part.embedded->body, "Hello Bob,\r\nsee attached.");
    ASSERT_EQ(part.embedded->attachments.size(), 2u);
    EXPECT_EQ(part.embedded->attachments[0].fileName, "report.doc");

    // A forwarded part that is no message stays a plain part, whole.
    const std::string junk = "no headers here";
    r = mime::Parse(Bytes(Forwarding(junk, "fwd.eml")));
    ASSERT_TRUE(r.message) << r.error;
    ASSERT_EQ(r.message->attachments.size(), 1u);
    EXPECT_FALSE(r.message->attachments[0].embedded);
    EXPECT_EQ(r.message->attachments[0].fileName, "fwd.eml");
    EXPECT_EQ(std::string(r.message->attachments[0].data.begin(), r.message->attachments[0].data.end()), junk);
}

TEST(Mime, BoundsMessagesInsideMessages)
{
    std::string text = "From: x@y.z\r\nSubject: innermost\r\n\r\nbody";
    for (int i = 0; i < 10; ++i) text = Forwarding(text);
    auto r = mime::Parse(Bytes(text));
    ASSERT_TRUE(r.message) << r.error;
    int depth = 0;
    const mime::Message* m = &*r.message;
    while (!m->attachments.empty() && m->attachments[0].embedded) {
        m = m->attachments[0].embedded.get();
        ++depth;
    }
    EXPECT_EQ(depth, 8);
    ASSERT_EQ(m->attachments.size(), 1u); // the ninth stays a plain part
    EXPECT_EQ(m->attachments[0].contentType, "message/rfc822");
    EXPECT_FALSE(m->attachments[0].data.empty());
}

TEST(Mime, ReadsDates)
{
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
    EXPECT_EQ(*mime::DecodeBase64("TWFu"), (std::vector<uint8_t>{'M', 'a', 'n'}));
    EXPECT_EQ(*mime::DecodeBase64("TWE=\r\n"), (std::vector<uint8_t>{'M', 'a'}));
    EXPECT_FALSE(mime::DecodeBase64("TQ=x"));
    EXPECT_FALSE(mime::DecodeBase64("T"));
}

} // namespace
