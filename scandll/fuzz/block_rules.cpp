// Fuzz target: the first line is a subject pattern, the rest a subject and a
// body. The wildcard match must agree with a plain table matcher; a
// found ticket must keep to the grammar and lie in the subject; header lines
// must carry no line break inside and keep to the reader's length; a name
// fitted to a room keeps to it.
#include "BlockRules.h"
#include "WorkFileFormat.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// m[i][j]: the pattern from i matches the text from j.
bool Reference(const std::string& p, const std::string& t)
{
    std::vector<std::vector<char>> m(p.size() + 1, std::vector<char>(t.size() + 1, 0));
    m[p.size()][t.size()] = 1;
    for (std::size_t i = p.size(); i-- > 0;)
        for (std::size_t j = t.size() + 1; j-- > 0;) {
            if (p[i] == '*')
                m[i][j] = m[i + 1][j] || (j < t.size() && m[i][j + 1]);
            else
                m[i][j] = j < t.size() && (p[i] == '?' || Fold(p[i]) == Fold(t[j])) && m[i + 1][j + 1];
        }
    return m[0][0];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string in(reinterpret_cast<const char*>(data), size);
    std::size_t nl = in.find('\n');
    std::string pattern = in.substr(0, nl);
    std::string text = nl == std::string::npos ? std::string() : in.substr(nl + 1);
    pattern = pattern.substr(0, pattern.find('\0')).substr(0, 24);
    std::string subject = text.substr(0, text.find('\0')).substr(0, 48);
    bool match = cvxbs::WildcardMatch(pattern.c_str(), subject.c_str());
    if (!pattern.empty() && match != Reference(pattern, subject)) std::abort();

    if (auto ticket = cvxbs::SubjectTicket(subject.c_str())) {
        if (!cvxwork::IsTicket(*ticket) || subject.find(*ticket) == std::string::npos) std::abort();
    }
    cvxbs::HasPgpMarker(std::span<const std::uint8_t>(data, size));
    cvxbs::SubjectPatterns(std::span<const char>(in.data(), in.size()));
    if (auto w = cvxwork::ParseWorkName(in)) {
        if (!cvxwork::IsTicket(w->ticket)) std::abort();
    }
    // A fitted name keeps to its room, and is the name itself when it fits.
    const std::size_t room = size ? data[0] : 0;
    const std::string fitted = cvxwork::FitName(text, room);
    if (fitted.size() > room || (text.size() <= room && fitted != text)) std::abort();
    cvxwork::HeaderFields f;
    f.sender = in.c_str();
    f.subject = text.c_str();
    f.recipients = {in, text, pattern};
    f.virus = in;
    std::string h = cvxwork::BuildHeader(f);
    std::size_t start = 0;
    while (start < h.size()) {
        std::size_t end = h.find('\n', start);
        if (end == std::string::npos || end - start > cvxwork::kHeaderLineMax) std::abort();
        for (std::size_t i = start; i < end; ++i)
            if (h[i] == '\r' || h[i] == '\0') std::abort();
        start = end + 1;
    }
    return 0;
}
