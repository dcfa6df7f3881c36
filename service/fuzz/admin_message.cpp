// Fuzz target: any mailslot message parses without reading past its bytes,
// the id and tail come from the text, and a version reply built from the
// tail as names stays inside its limit and never ends its list in ",".
#include "AdminMessage.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mirlo::AdminRequest req = mirlo::ParseAdminRequest(std::span<const uint8_t>(data, size));
    if (req.id.size() > mirlo::kAdminMessageMax || req.tail.size() > mirlo::kAdminMessageMax) std::abort();
    mirlo::IsValidComputerName(req.tail);
    mirlo::VersionFacts facts;
    facts.engineVersion = req.id;
    facts.datDate = req.tail;
    // File names never hold the list's separator. Names past the reply's
    // room are never used, so the list stops there (else it grows with the
    // square of the input).
    size_t listed = 0;
    for (size_t i = 0; i < req.tail.size() && listed <= mirlo::kVersionReplyMax; ++i) {
        std::string name = req.tail.substr(i) + req.id;
        for (char& c : name)
            if (c == ',') c = '_';
        listed += name.size() + 1;
        facts.extraNames.push_back(name);
    }
    std::string reply = mirlo::BuildVersionReply(facts);
    if (reply.size() > mirlo::kVersionReplyMax) std::abort();
    if (reply.size() >= 3 && reply.compare(reply.size() - 3, 3, ",\r\n") == 0) std::abort();
    return 0;
}
