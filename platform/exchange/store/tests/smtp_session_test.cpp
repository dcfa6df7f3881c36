// SMTP conversation: envelope, dot-stuffing, size limits and bad commands.
#include "SmtpSession.h"

#include <gtest/gtest.h>

namespace {

// Records what the session delivers. The delivery callback holds this object's address, so a
// Fixture must not be copied or moved; `delivered` stands before `session` so that it is built
// first and destroyed last.
struct Fixture {
    std::vector<smtp::Envelope> delivered;
    smtp::Session session{{[](const std::string& a) { return a.ends_with("@corp.test"); },
                           [this](const smtp::Envelope& e) {
                               delivered.push_back(e);
                               // Returned without a line break; the session adds it when sending
                               // the reply.
                               return std::string("250 stored");
                           }},
                          100, "host"};
    // Returns just the replies to this piece of input and drops Feed's result.
    std::string Send(const std::string& text)
    {
        std::string out;
        session.Feed({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, out);
        return out;
    }
};

TEST(SmtpSession, DeliversAnEnvelopeWithDotStuffingRemoved)
{
    Fixture f;
    EXPECT_EQ(f.Send("EHLO client\r\n").substr(0, 3), "250");
    EXPECT_EQ(f.Send("MAIL FROM:<a@x.org>\r\n"), "250 OK\r\n");
    EXPECT_EQ(f.Send("RCPT TO:<bob@corp.test>\r\n"), "250 OK\r\n");
    // A refused recipient leaves the accepted one and the transaction in place.
    EXPECT_EQ(f.Send("RCPT TO:<eve@else.test>\r\n").substr(0, 3), "550");
    EXPECT_EQ(f.Send("DATA\r\n").substr(0, 3), "354");
    // Split across reads, as a socket may deliver it.
    EXPECT_EQ(f.Send("Subject: s\r\n\r\n..dot\r"), "");
    // This LF completes the CR that ended the previous read.
    EXPECT_EQ(f.Send("\n.\r\n"), "250 stored\r\n");
    ASSERT_EQ(f.delivered.size(), 1u);
    EXPECT_EQ(f.delivered[0].sender, "a@x.org");
    EXPECT_EQ(f.delivered[0].recipients, std::vector<std::string>{"bob@corp.test"});
    EXPECT_EQ(std::string(f.delivered[0].data.begin(), f.delivered[0].data.end()), "Subject: s\r\n\r\n.dot\r\n");
}

TEST(SmtpSession, RefusesOversizedMessagesWith552)
{
    Fixture f;
    EXPECT_EQ(f.Send("MAIL FROM:<a@x.org> SIZE=101\r\n").substr(0, 3), "552");
    // No size is declared here, so only the received data can exceed the limit of 100.
    f.Send("MAIL FROM:<a@x.org>\r\nRCPT TO:<bob@corp.test>\r\nDATA\r\n");
    EXPECT_EQ(f.Send(std::string(150, 'x') + "\r\n.\r\n").substr(0, 3), "552");
    EXPECT_TRUE(f.delivered.empty());
    // The session goes on after the refusal.
    EXPECT_EQ(f.Send("MAIL FROM:<a@x.org>\r\n"), "250 OK\r\n");
}

TEST(SmtpSession, AnswersOutOfOrderAndBadCommands)
{
    Fixture f;
    // The refused MAIL opens no transaction.
    struct Case {
        const char* line;
        const char* code;
    } cases[] = {{"RCPT TO:<bob@corp.test>", "503"}, {"DATA", "503"}, {"MAIL FROM:<bad address>", "501"},
                 {"VRFY bob", "502"}, {"NOOP", "250"}};
    for (const auto& c : cases) EXPECT_EQ(f.Send(std::string(c.line) + "\r\n").substr(0, 3), c.code) << c.line;
    EXPECT_EQ(f.Send(std::string(5000, 'A') + "\r\n").substr(0, 3), "500");
    std::string out;
    // False tells the caller that the conversation is over; 6 leaves out the literal's terminating
    // zero.
    EXPECT_FALSE(f.session.Feed({reinterpret_cast<const uint8_t*>("QUIT\r\n"), 6}, out));
    EXPECT_EQ(out, "221 Bye\r\n");
}

} // namespace
