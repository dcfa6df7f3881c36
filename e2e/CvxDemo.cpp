// CvxDemo.exe: the main job on the stand-in server, told as it happens
// (tools/demo runs it under a scanning daemon in a prefix of its own).
#include "Scenario.h"

#include <cstdio>
#include <initializer_list>
#include <sstream>

namespace {

// Prints the lines of `text` that start with one of `keep`; false when none did.
bool Show(const std::string& text, std::initializer_list<const char*> keep)
{
    bool any = false;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        for (const char* k : keep)
            if (l.rfind(k, 0) == 0) {
                std::printf("  %s\n", l.c_str());
                any = true;
                break;
            }
    }
    return any;
}

} // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    e2e::Result r = e2e::Run([](const std::string& line) { std::printf("  ... %s\n", line.c_str()); });
    if (!r.ok) {
        std::printf("demo: %s\n", r.error.c_str());
        return 1;
    }
    std::printf("\nWhat happened to each message (recipient %s; work files in %sQtineWrk):\n", e2e::kRecipient,
                r.productFolder.c_str());
    for (const auto& o : r.outcomes) {
        std::printf("\n* %s: \"%s\"\n", o.label.c_str(), o.subject.c_str());
        std::printf("    SMTP: %s\n", o.reply.c_str());
        std::printf("    in the recipient's Inbox: %s\n", o.inMailbox ? "yes" : "no (refused at delivery)");
        if (!o.workFiles.empty()) {
            std::printf("    quarantine work files written as it was stored:");
            for (const auto& f : o.workFiles) std::printf(" %s", f.c_str());
            std::printf("\n");
        }
        if (!o.inMailbox) continue;
        for (const auto& a : o.attachments) {
            if (a.name == a.sent) {
                std::printf("    %s: delivered unchanged (%u bytes)\n", a.sent.c_str(), a.size);
                continue;
            }
            std::printf("    %s: replaced by %s (%u bytes): \"%s\"\n", a.sent.c_str(), a.name.c_str(), a.size,
                        a.text.c_str());
            if (a.workFiles.empty()) continue;
            std::printf("    quarantine work files written as it was read:");
            for (const auto& f : a.workFiles) std::printf(" %s", f.c_str());
            std::printf("\n");
        }
    }
    std::printf("\nThe recipient's mailbox (mailbox.exe --read %s, in short):\n", e2e::kRecipient);
    Show(r.listing, {"Mailbox:", "Subject:", "Attachment:"});
    std::printf("\nEvent log (eventlog.exe, in short):\n");
    if (!Show(r.eventLog, {"  Source:", "  Type:", "  Event ID:", "  Strings:", "  Text:"})) std::printf("  no entries\n");
    std::printf("\nNot shown yet: quarantine filing and alert mail (the scanning service Mirlo32 "
                "is not installed by the demo yet).\n");
    return 0;
}
