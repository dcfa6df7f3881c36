// flarewatch.exe: the outbreak service's side of the outbreak pipe, for tests
// and the demo. Sends one request and prints the reply's bytes as they came.
//   flarewatch [--pipe NAME] [--wait MS] TOKEN...   sends "<TOKEN>...\n"
//   flarewatch [--pipe NAME] [--wait MS] --raw TEXT  sends TEXT as it is, after
//                                 \r, \n, \\ and \xNN escapes
// Exit code 0 for a reply in the pipe's form (or none), 2 for any other reply,
// 1 when the pipe cannot be reached or written (the error goes to stderr).
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "OutbreakClient.h"
#include "OutbreakPipe.h"

namespace {

int Hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'r') {
            out += '\r';
        } else if (c == 'n') {
            out += '\n';
        } else if (c == 'x' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
            out += char(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    _setmode(_fileno(stdout), _O_BINARY);
    std::string pipe = outbreak::kPipeName;
    DWORD wait = outbreak::kPipeTimeoutMs;
    std::string request;
    std::vector<std::string> tokens;
    bool raw = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--pipe" && i + 1 < argc) {
            pipe = argv[++i];
        } else if (a == "--wait" && i + 1 < argc) {
            wait = DWORD(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--raw" && i + 1 < argc) {
            raw = true;
            request = Unescape(argv[++i]);
        } else {
            tokens.push_back(a);
        }
    }
    if (raw == !tokens.empty()) {
        std::fprintf(stderr, "usage: flarewatch [--pipe NAME] [--wait MS] (TOKEN... | --raw TEXT)\n");
        return 1;
    }
    if (!raw) request = outbreak::FormatLine(tokens);
    outbreak::Exchange x = outbreak::SendRequest(request, pipe, wait);
    if (x.error) {
        std::fprintf(stderr, "flarewatch: %s: error %lu\n", pipe.c_str(), static_cast<unsigned long>(x.error));
        return 1;
    }
    std::fwrite(x.reply.data(), 1, x.reply.size(), stdout);
    std::fflush(stdout);
    auto fields = outbreak::ParseReply(
        std::span(reinterpret_cast<const std::uint8_t*>(x.reply.data()), x.reply.size()));
    return fields ? 0 : 2;
}
