// A corpus of mail shaped like what mail programs and mailing lists send
// (several programs' multipart forms, digests, reports, forwards, names in
// many charsets) and like damaged mail met in the wild, each with every leaf
// part it holds, so a test can check that the store kept all of them.
// Portable; built on each call.
#pragma once

#include <string>
#include <vector>

namespace storekit {

struct CorpusLeaf {
    std::string bytes;   // the part's content, decoded
    std::u16string name; // the attachment name the store shows for it; empty: not checked
    // A name sent as bytes without a charset: the store shows it in the
    // system code page (the test converts it there).
    std::string systemName;
};

struct CorpusMail {
    std::string what;               // the sender it is shaped like, and its damage
    std::string text;               // as sent, lines ending in CRLF
    std::vector<CorpusLeaf> leaves; // every leaf part, those of messages inside it too
};

std::vector<CorpusMail> MailCorpus();

} // namespace storekit
