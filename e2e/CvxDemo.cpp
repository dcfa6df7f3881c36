// CvxDemo.exe [ese|mapi]: the main job on the stand-in server on one road,
// told as it happens (tools/demo runs it for each road under a scanning
// daemon, each in a prefix of its own).
#include "Scenario.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <sstream>

namespace {

// Prints the lines of `text` that start with one of `keep`; false when none did.
bool Show(const std::string& text, std::initializer_list<const char*> keep)
{
    bool any = false;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        // std::getline splits at LF alone, so a line that ends in CR LF still carries its CR here
        // and would print it.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        for (const char* k : keep)
            if (l.rfind(k, 0) == 0) {
                std::printf("  %s\n", l.c_str());
                any = true;
                // One matching prefix is enough; without the break a line that matched two of them
                // would be printed twice.
                break;
            }
    }
    return any;
}

// The first message's body in mailbox.exe's listing: the "Body:" line and
// those after it up to the next message or attachment.
void ShowFirstBody(const std::string& listing)
{
    std::istringstream in(listing);
    bool inBody = false;
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        // The listing opens with a "Message: " line of its own, so these prefixes end the walk
        // only once a body has begun.
        if (inBody && (l.rfind("Message: ", 0) == 0 || l.rfind("Attachment: ", 0) == 0)) return;
        if (l.rfind("Body: ", 0) == 0) {
            inBody = true;
            // The rest of the first line falls through to the print below: "Body: Hello" gives
            // "Hello", and later lines are printed whole.
            l = l.substr(6);
        }
        if (inBody && !l.empty()) std::printf("    | %s\n", l.c_str());
    }
}

// One line per record of eventlog.exe's output: source, type, event id and
// its message or strings.
bool ShowEvents(const std::string& log)
{
    std::istringstream in(log);
    // These live outside the loop because a record is spread over several lines: each value is
    // kept until the record's message or strings line prints them together.
    std::string line, source, type, id;
    int n = 0;
    // Matches the line's prefix and copies what follows the padding: "  Event ID:   7" gives "7".
    // On a mismatch `out` keeps its old value, which is what lets the calls below be chained.
    auto field = [](const std::string& l, const char* name, std::string& out) {
        if (l.rfind(name, 0) != 0) return false;
        out = l.substr(l.find_first_not_of(' ', std::strlen(name)));
        return true;
    };
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        std::string text;
        if (field(l, "  Source:", source) || field(l, "  Type:", type) || field(l, "  Event ID:", id)) continue;
        // This line triggers the output, so the source, type and id must already have been read
        // from the lines before it.
        if (field(l, "  Message:", text) || field(l, "  Strings:", text)) {
            std::printf("  %s, %s, event %s: %s\n", source.c_str(), type.c_str(), id.c_str(), text.c_str());
            ++n;
        }
    }
    return n > 0;
}

// Prints nothing when both lists are empty; the callers test for that and word it themselves.
void ShowCases(const e2e::Cases& c)
{
    for (const auto& f : c.quarantined) {
        std::printf("    quarantined: %s\\ (", f.folder.c_str());
        for (size_t i = 0; i < f.files.size(); ++i) std::printf("%s%s", i ? ", " : "", f.files[i].c_str());
        std::printf(")\n");
    }
    for (const auto& a : c.alerts) std::printf("    alert mail to the Administrator: \"%s\"\n", a.c_str());
}

} // namespace

// Exits with 2 for an unknown road, 1 when the run failed and 0 once the whole report is printed.
int main(int argc, char** argv)
{
    // Without buffering the progress lines appear as each step happens, also when the output goes
    // to a pipe.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    e2e::Road road = e2e::Road::Ese;
    if (argc > 1 && std::strcmp(argv[1], "mapi") == 0) {
        road = e2e::Road::Mapi;
    } else if (argc > 1 && std::strcmp(argv[1], "ese") != 0) {
        std::fprintf(stderr, "usage: CvxDemo [ese|mapi]\n");
        return 2;
    }
    std::printf("Scanning on arrival on the %s road\n", e2e::RoadName(road));
    // The whole scenario runs inside this call, and the callback prints its progress meanwhile.
    // Everything below only reports the finished result, so a run that fails late, say because a
    // service did not stop, shows its error and no outcomes.
    e2e::Result r = e2e::Run(road, [](const std::string& line) { std::printf("  ... %s\n", line.c_str()); });
    if (!r.ok) {
        std::printf("demo: %s\n", r.error.c_str());
        return 1;
    }
    std::printf("\nThe product was installed from the package the build makes (msiexec /i Corvane.msi /qn); the "
                "install log's final report:\n");
    std::istringstream report(r.installReport);
    for (std::string l; std::getline(report, l);) std::printf("  %s\n", l.c_str());
    std::printf("\nWhat happened to each message (recipient %s):\n", e2e::kRecipient);
    for (const auto& o : r.outcomes) {
        std::printf("\n* %s: \"%s\"\n", o.label.c_str(), o.subject.c_str());
        std::printf("    SMTP: %s\n", o.reply.c_str());
        // A message absent from the Inbox is told apart by curl's exit code: 0 means that the
        // server accepted it and it was removed later, anything else that the sending itself
        // failed.
        std::printf("    in the recipient's Inbox: %s\n",
                    o.inMailbox ? "yes" : o.curlExit == 0 ? "no (deleted after delivery)" : "no (refused at delivery)");
        if (o.inMailbox && o.attachments.empty()) {
            std::printf("    body as the recipient reads it:\n");
            std::istringstream body(o.body);
            for (std::string l; std::getline(body, l);)
                if (!l.empty()) std::printf("    | %s\n", l.c_str());
        }
        if (o.inMailbox)
            for (const auto& a : o.attachments) {
                // Only names are compared: `sent` is the file name in the letter, `name` the one
                // the listing shows in the same position.
                if (a.name == a.sent)
                    std::printf("    %s: delivered unchanged (%u bytes)\n", a.sent.c_str(), a.size);
                else
                    std::printf("    %s: replaced by %s (%u bytes): \"%s\"\n", a.sent.c_str(), a.name.c_str(), a.size,
                                a.text.c_str());
            }
        if (o.cases.quarantined.empty() && o.cases.alerts.empty()) std::printf("    nothing quarantined, no alert\n");
        ShowCases(o.cases);
    }
    // Each message's own cases were collected right after it was sent, so these are the ones that
    // came up only after the last sending.
    if (!r.onRead.quarantined.empty() || !r.onRead.alerts.empty()) {
        std::printf("\nFiled after the recipient read the mailbox:\n");
        ShowCases(r.onRead);
    }
    for (const auto& f : r.leftInWork) std::printf("\nnot taken up by the scanning service: %s\n", f.c_str());
    std::printf("\nThe recipient's mailbox (mailbox.exe --read %s, in short):\n", e2e::kRecipient);
    Show(r.listing, {"Mailbox:", "Subject:", "Attachment:"});
    std::printf("\nThe administrator's mailbox (mailbox.exe %s):\n", e2e::kAdministrator);
    std::istringstream admin(r.adminListing);
    // True only for the line directly after a "Message: " line, so a body line that happens to
    // start with "Subject: " is not listed as a message.
    bool opened = false;
    for (std::string l; std::getline(admin, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.rfind("Mailbox: ", 0) == 0 || (opened && l.rfind("Subject: ", 0) == 0)) std::printf("  %s\n", l.c_str());
        opened = l.rfind("Message: ", 0) == 0;
    }
    std::printf("  The first of them:\n");
    ShowFirstBody(r.adminListing);
    std::printf("\nEvent log (eventlog.exe, one line per entry):\n");
    if (!ShowEvents(r.eventLog)) std::printf("  no entries\n");
    return 0;
}
