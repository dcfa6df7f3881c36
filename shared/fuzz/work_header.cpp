// Fuzz target: a claimed header as the quarantine filing reads it. Values
// never hold a line feed or NUL and keep to the line length; a line cut at
// the limit never yields a line of its own; a leaf name never leaves its
// folder.
#include "WorkFileFormat.h"

#include <cstdlib>
#include <string>

namespace {

void Check(const std::string& v)
{
    if (v.size() > cvxwork::kHeaderLineMax || v.find('\n') != std::string::npos || v.find('\0') != std::string::npos)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string in(reinterpret_cast<const char*>(data), size);
    cvxwork::HeaderValues v = cvxwork::ParseHeader(in);
    for (const std::string* s : {&v.fileName, &v.virus, &v.action, &v.reason, &v.reasonText, &v.engineVersion,
                                 &v.datVersion, &v.sender, &v.recipients, &v.subject, &v.sent, &v.type, &v.eventId})
        Check(*s);
    // A subject line long enough to be cut must not forge the sender.
    std::string forged = "SENDER=a\tSMTP\ta@x\nSUBJECT=" + std::string(cvxwork::kHeaderLineMax, 'x') + "SENDER=evil\n";
    if (cvxwork::ParseHeader(forged).sender != "a\tSMTP\ta@x")
        std::abort();
    std::string leaf = cvxwork::SafeLeafName(v.fileName);
    if (leaf == "." || leaf == ".." || leaf.find_first_of("\\/:<>\"|?*") != std::string::npos)
        std::abort();
    for (char c : leaf)
        if (static_cast<unsigned char>(c) < 0x20)
            std::abort();
    cvxwork::HeaderEventId(v);
    cvxwork::IsSafeTicket(v.virus);
    return 0;
}
