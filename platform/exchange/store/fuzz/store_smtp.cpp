// Fuzz target: any bytes as what an SMTP client sends. Every delivered
// envelope stays within the message limit and has a recipient.
#include "SmtpSession.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr size_t kMax = 4096;
    smtp::Hooks hooks;
    hooks.isLocal = [](const std::string& a) { return a.size() % 2 == 0; };
    hooks.deliver = [](const smtp::Envelope& e) {
        if (e.data.size() > kMax || e.recipients.empty()) std::abort();
        return std::string("250 OK");
    };
    smtp::Session s(hooks, kMax, "fuzz");
    std::string out;
    // Feed in two pieces, as a socket may split it.
    size_t half = size / 2;
    if (s.Feed({data, half}, out)) s.Feed({data + half, size - half}, out);
    return 0;
}
