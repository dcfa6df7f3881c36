// The administration mailslot's request parser and version reply (see
// AdminMessage.h).
#include "AdminMessage.h"
#include "AdminMailslot.h"

#include <cstdio>
#include <cstring>

namespace mirlo {

// Turns the bytes of one mailslot message into a command, an id and a tail, checks computer names,
// and builds the text that answers a version request. ListenToAdmin parses first, drops None and
// repeated ids, and passes a VERSION tail on as the computer to answer. The functions share no
// state.
AdminRequest ParseAdminRequest(std::span<const uint8_t> bytes)
{
    AdminRequest req;
    if (bytes.size() > kAdminMessageMax) bytes = bytes.first(kAdminMessageMax);
    std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    size_t lt = text.find('<');
    if (lt == std::string::npos) return req;
    // This view points into text, so text must stay unchanged until the comparisons below.
    std::string_view command(text.data(), lt);
    size_t gt = text.find('>', lt + 1);
    // With no ">", "VERSION<7" gives the id "7" and the whole text as tail.
    if (gt == std::string::npos) {
        req.id = text.substr(lt + 1);
        req.tail = text;
    } else {
        req.id = text.substr(lt + 1, gt - lt - 1);
        req.tail = text.substr(gt + 1);
    }
    if (command == "UPDATE")
        req.command = AdminCommand::Update;
    else if (command == "VERSION")
        req.command = AdminCommand::Version;
    return req;
}

bool IsValidComputerName(std::string_view name)
{
    if (name == ".") return true;
    if (name.empty() || name.size() > kComputerNameMax) return false;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                  std::strchr("-_$!#%&'(){}^~@", c) != nullptr;
        // strchr also finds the string's closing zero, so a zero byte would pass as allowed
        // without the second test.
        if (!ok || c == '\0') return false;
    }
    return true;
}

std::string BuildVersionReply(const VersionFacts& f)
{
    std::string out = CVX_VERSION_KEY_SERVICE "=";
    out += kServerVersion;
    // The scanner's texts come from 20-byte buffers.
    out += "\r\n" CVX_VERSION_KEY_ENGINE "=" + f.engineVersion.substr(0, kVersionTextMax);
    out += "\r\n" CVX_VERSION_KEY_DATDATE "=" + f.datDate.substr(0, kVersionTextMax);
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, "\r\n" CVX_VERSION_KEY_VIRUSES "=%ld\r\n" CVX_VERSION_KEY_DATS "=%d\r\n" CVX_VERSION_KEY_EXVIRUSES "=%d\r\n", f.viruses,
                  f.datVersion, f.extraViruses);
    out += numbers;
    if (f.extraNames.empty()) return out;
    out += CVX_VERSION_KEY_EXNAMES "=";
    // Each name costs its length plus a comma and must leave room over, so the reply ends at 8189
    // bytes at most, line end included. The first name that does not fit ends the list.
    long room = 8189 - static_cast<long>(out.size());
    for (const std::string& name : f.extraNames) {
        long need = static_cast<long>(name.size()) + 1;
        if (need >= room) break;
        out += name;
        out += ',';
        room -= need;
    }
    if (!out.empty() && out.back() == ',') out.pop_back();
    out += "\r\n";
    return out;
}

}  // namespace mirlo
