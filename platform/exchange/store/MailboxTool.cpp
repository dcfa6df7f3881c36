// mailbox.exe: lists a mailbox of the running store, or creates one.
//   mailbox ADDRESS                 subject, sender, body text, attachments of each message in its Inbox
//   mailbox --read ADDRESS          the same, each attachment read as a client opens it (the store
//                                   scans it on that read): its name, size and text lines; an
//                                   embedded message with its subject, sender, body and
//                                   attachments, indented
//   mailbox --create ADDRESS NAME   creates the mailbox (no change when it exists)
#include "StoreClient.h"

#include <cstdio>
#include <optional>
#include <string>

using namespace storepipe;

namespace {

std::string Narrow(const std::u16string& s)
{
    std::string r;
    for (char16_t c : s) r += c < 256 ? static_cast<char>(c) : '?';
    return r;
}

// Sends a request; `r` then reads the reply's fields (from `body`).
bool Call(StoreClient& c, Encoder& e, long& status, std::vector<uint8_t>& body, std::optional<Reader>& r)
{
    // `at` is where the reply's fields start in the body, and the Reader is set on the bytes from
    // there. The callers pass the same body and reader again for the next request, so a reply's
    // values have to be taken out before that.
    size_t at = 0;
    if (!c.Call(e, status, body, at)) return false;
    r.emplace(std::span<const uint8_t>(body).subspan(at));
    return true;
}

// Text (printable ASCII and line ends, a NUL at the end allowed): each line shown.
void PrintText(const std::vector<uint8_t>& bytes, const std::string& indent)
{
    // Trailing NULs are dropped first, since the check below would take one for binary data. One
    // byte outside the allowed set, or more than 4096 bytes, and nothing is printed. Blank lines
    // vanish: in "a\r\nb" the search stops at the CR and again at the LF, where the piece is
    // empty, so the output is the two lines a and b.
    std::string data(bytes.begin(), bytes.end());
    while (!data.empty() && data.back() == '\0') data.pop_back();
    bool text = data.size() <= 4096;
    for (unsigned char ch : data) text = text && ((ch >= 0x20 && ch < 0x7f) || ch == '\r' || ch == '\n' || ch == '\t');
    if (!text) return;
    size_t at = 0;
    while (at < data.size()) {
        size_t end = data.find_first_of("\r\n", at);
        if (end == std::string::npos) end = data.size();
        if (end > at) std::printf("%sText: %s\n", indent.c_str(), data.substr(at, end - at).c_str());
        at = end + 1;
    }
}

// The message inside an attachment of method 5, its own attachments below it.
void PrintEmbedded(const std::vector<uint8_t>& data, const std::string& indent)
{
    // An embedded message inside this one comes back here with four more spaces of indent. One
    // that cannot be unpacked ends its own branch only; the caller goes on with the next
    // attachment.
    auto m = UnpackMessage(data);
    if (!m) {
        std::printf("%sEmbedded message: (damaged)\n", indent.c_str());
        return;
    }
    std::printf("%sEmbedded message: %s\n", indent.c_str(), PropText(*m, kPrSubject).c_str());
    std::printf("%s  Sender: %s <%s>\n", indent.c_str(), PropText(*m, kPrSenderName).c_str(),
                PropText(*m, kPrSenderAddress).c_str());
    std::printf("%s  Body: %s\n", indent.c_str(), PropText(*m, kPrBody).c_str());
    for (auto& a : m->attachments) {
        std::printf("%s  Attachment: %s (%u bytes)\n", indent.c_str(), Narrow(a.longFileName).c_str(), a.size);
        if (a.method == kAttachEmbedded) PrintEmbedded(a.data, indent + "    ");
        else PrintText(a.data, indent + "    ");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: mailbox [--read] ADDRESS | mailbox --create ADDRESS NAME\n");
        // Exit codes: 2 for wrong arguments, 3 when the store cannot be reached or a listing
        // request fails, 1 when the mailbox is missing or cannot be created, 0 otherwise.
        return 2;
    }
    StoreClient c;
    if (!c.Connect()) {
        std::fprintf(stderr, "mailbox: the information store is not running\n");
        return 3;
    }
    long status = 0;
    std::vector<uint8_t> body;
    std::optional<Reader> r;
    if (std::string(argv[1]) == "--create") {
        if (argc < 4) return 2;
        std::u16string name;
        // The cast keeps bytes from 0x80 up positive: E9 becomes U+00E9, where a signed char would
        // be extended to U+FFE9.
        for (const char* p = argv[3]; *p; ++p) name += static_cast<unsigned char>(*p);
        Encoder e(kCreateMailbox);
        e.WText(name).Text(argv[2]);
        if (!Call(c, e, status, body, r) || status < 0) {
            std::fprintf(stderr, "mailbox: cannot create %s (%08lx)\n", argv[2], status);
            return 1;
        }
        std::printf("created %s\n", argv[2]);
        return 0;
    }
    bool read = std::string(argv[1]) == "--read";
    if (read && argc < 3) return 2;
    // With --read the address moves one place on: "mailbox --read ADDRESS" has it in argv[2],
    // "mailbox ADDRESS" in argv[1].
    const char* address = argv[read ? 2 : 1];
    Encoder list(kListMailboxes);
    if (!Call(c, list, status, body, r)) return 3;
    uint32_t n = 0;
    r->Count(n);
    Mailbox found;
    bool have = false;
    for (uint32_t i = 0; i < n; ++i) {
        Mailbox m;
        if (!r->Get(m)) break;
        // The comparison ignores case, as the store's own FindMailbox does.
        if (_stricmp(m.address.c_str(), address) == 0) { found = m; have = true; }
    }
    if (!have) {
        std::fprintf(stderr, "mailbox: no mailbox %s\n", address);
        return 1;
    }
    Encoder h(kGetHierarchy);
    h.U32(1).U64(found.rootFolder);
    if (!Call(c, h, status, body, r)) return 3;
    r->Count(n);
    uint64_t inbox = 0;
    for (uint32_t i = 0; i < n; ++i) {
        Folder f;
        if (!r->Get(f)) break;
        if (f.name == u"Inbox") inbox = f.id;
    }
    Encoder ct(kGetContents);
    ct.U32(1).U64(inbox);
    if (!Call(c, ct, status, body, r)) return 3;
    r->Count(n);
    std::vector<Summary> msgs(n);
    for (auto& s : msgs) r->Get(s);
    std::printf("Mailbox: %s (%s), %u message(s)\n", found.address.c_str(), Narrow(found.displayName).c_str(), n);
    for (auto& s : msgs) {
        Encoder om(kOpenMessage);
        om.U32(1).U64(s.id);
        // A message that cannot be opened, perhaps deleted since the listing, is left out; the run
        // still ends with 0.
        if (!Call(c, om, status, body, r) || status < 0) continue;
        Message m;
        if (!r->Get(m)) continue;
        std::printf("Message: %llu\n", static_cast<unsigned long long>(m.id));
        std::printf("Subject: %s\n", PropText(m, kPrSubject).c_str());
        std::printf("Sender: %s <%s>\n", PropText(m, kPrSenderName).c_str(), PropText(m, kPrSenderAddress).c_str());
        for (auto& rc : m.recipients) std::printf("Recipient: %s <%s>\n", rc.displayName.c_str(), rc.address.c_str());
        std::printf("Body: %s\n", PropText(m, kPrBody).c_str());
        for (auto& a : m.attachments) {
            // OpenMessage sends attachments with their data emptied, so without --read only the
            // listed name and size can be shown. With it the reply replaces the whole copy, and
            // the name and size printed are those after the scan, which may have changed both.
            Attachment shown = a;
            if (read) {
                Encoder ra(kReadAttachment);
                ra.U32(1).U64(a.id);
                if (!Call(c, ra, status, body, r) || status < 0 || !r->Get(shown)) {
                    std::printf("Attachment: %s (cannot be read: %08lx)\n", Narrow(a.longFileName).c_str(), status);
                    continue;
                }
            }
            std::printf("Attachment: %s (%u bytes)\n", Narrow(shown.longFileName).c_str(), shown.size);
            if (!read) continue;
            if (shown.method == kAttachEmbedded) PrintEmbedded(shown.data, "  ");
            else PrintText(shown.data, "  ");
        }
    }
    return 0;
}
