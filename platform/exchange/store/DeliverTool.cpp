// deliver.exe: delivers a MIME file into the running store, as the SMTP
// listener would:  deliver --from ADDR --to ADDR [--to ADDR...] FILE
// Exit code 0 when stored; the store's SMTP-style reply is printed.
#include "StoreClient.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Sends one MIME file with its envelope addresses to the running store in a single request and
// prints the reply. Arguments and file are checked before connecting, so a bad call does not touch
// the store. The exit code is 2 for bad usage or an unreadable file, 3 when the store cannot be
// reached or does not answer, and 1 when it answers with a nonzero status.
int main(int argc, char** argv)
{
    std::string from, file;
    std::vector<std::string> to;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--from" && i + 1 < argc) from = argv[++i];
        else if (a == "--to" && i + 1 < argc) to.push_back(argv[++i]);
        else file = a;
    }
    if (file.empty() || to.empty()) {
        std::fprintf(stderr, "usage: deliver --from ADDR --to ADDR [--to ADDR...] FILE\n");
        return 2;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "deliver: cannot read %s\n", file.c_str());
        return 2;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    StoreClient c;
    if (!c.Connect()) {
        std::fprintf(stderr, "deliver: the information store is not running\n");
        return 3;
    }
    storepipe::Encoder req(storepipe::kDeliverMime);
    // The recipient count precedes the addresses because their number varies.
    req.Text(from).U32(static_cast<uint32_t>(to.size()));
    for (auto& t : to) req.Text(t);
    req.Bytes(data);
    long status = 0;
    std::vector<uint8_t> body;
    size_t at = 0;
    if (!c.Call(req, status, body, at)) {
        std::fprintf(stderr, "deliver: no reply from the store\n");
        return 3;
    }
    // Fields are read in sequence, so `stored` has to be read to get to the code, though it is not
    // printed.
    storepipe::Reader r(std::span<const uint8_t>(body).subspan(at));
    uint32_t stored = 0, code = 0;
    std::string text;
    r.U32(stored);
    r.U32(code);
    r.Text(text);
    std::printf("%u %s\n", code, text.c_str());
    return status == 0 ? 0 : 1;
}
