// dirtool.exe: lists and dumps the directory through the directory pipe.
//   dirtool site [SERVER]     the server's site information
//   dirtool list [BASE]       every object below BASE (default: the site), with its class
//   dirtool dump DN           every attribute of one object
#include "DirPipe.h"

#include "include/dapi_codes.h"

#include <cstdio>
#include <cstring>

namespace {

// Sends one request; prints the failure and gives nullopt, or the reply body.
std::optional<std::vector<uint8_t>> Ask(dir::Op op, const std::vector<uint8_t>& payload, size_t& at) {
    std::vector<uint8_t> reply;
    DWORD rc = dir::PipeTransact(op, payload, reply);
    if (rc != 0) {
        std::fprintf(stderr, "dirtool: the directory service cannot be reached (error %lu)\n", rc);
        return std::nullopt;
    }
    // DecodeStatus moves the reader past the status, so its position afterwards is where the
    // operation's body begins.
    dir::Reader r(reply);
    auto s = dir::DecodeStatus(r);
    if (!s) {
        std::fprintf(stderr, "dirtool: malformed reply\n");
        return std::nullopt;
    }
    if (s->code != 0) {
        std::fprintf(stderr, "dirtool: error 0x%08lX", static_cast<unsigned long>(s->code));
        for (const auto& i : s->inserts) std::fprintf(stderr, " %s", i.c_str());
        std::fprintf(stderr, "\n");
        return std::nullopt;
    }
    // The offset is handed back instead of the reader, which only views the buffer; callers build
    // a new reader over the vector they receive. On failure at keeps its old value.
    at = r.position();
    return reply;
}

// An empty name goes out as it is, and the service takes it to mean its own server.
std::optional<dir::SiteInfo> Site(const std::string& server) {
    size_t at = 0;
    auto reply = Ask(dir::Op::Bind, dir::Encode(dir::BindRequest{server}), at);
    if (!reply) return std::nullopt;
    dir::Reader r(std::span<const uint8_t>(*reply).subspan(at));
    return dir::DecodeSiteInfo(r);
}

// Prints without a line break, so that list can put the value in brackets and dump can end the
// line itself.
void PrintValue(const dir::Value& v) {
    switch (v.type) {
    // The bytes carry no NUL, so the length is passed as the precision.
    case dir::ValueType::String: std::printf("%.*s", int(v.bytes.size()), reinterpret_cast<const char*>(v.bytes.data())); break;
    case dir::ValueType::Int: std::printf("%ld", long(v.integer())); break;
    case dir::ValueType::Bool: std::printf("%s", v.integer() ? "TRUE" : "FALSE"); break;
    case dir::ValueType::Binary:
        // The full size comes first because only 32 bytes are shown: a value of 104 bytes prints
        // as (104 bytes), 32 hex pairs and dots, while one of exactly 32 has no dots.
        std::printf("(%zu bytes)", v.bytes.size());
        for (size_t i = 0; i < v.bytes.size() && i < 32; ++i) std::printf(" %02X", v.bytes[i]);
        if (v.bytes.size() > 32) std::printf(" ...");
        break;
    }
}

}  // namespace

// Exit codes: 0 when the command worked, 1 when the request failed or its reply could not be
// decoded, 2 for the usage text, which a dump without a DN gets too.
int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "site") {
        auto s = Site(argc > 2 ? argv[2] : "");
        if (!s) return 1;
        std::printf("Server: %s\nOrganization: %s\nSite: %s\nSite DN: %s\nServer DN: %s\nOrganization DN: %s\n",
                    s->dsa.c_str(), s->organization.c_str(), s->site.c_str(), s->siteDN.c_str(),
                    s->serverDN.c_str(), s->organizationDN.c_str());
        return 0;
    }
    if (cmd == "list") {
        dir::ListRequest q;
        if (argc > 2) {
            q.base = argv[2];
        } else {
            // Without a base, a Bind to the local server is sent first to learn the DN of the
            // site, so this form takes two requests.
            auto s = Site("");
            if (!s) return 1;
            q.base = s->siteDN;
        }
        q.subtree = true;
        // The order matters: the service returns one entry for each name in the order asked, so
        // below o[0] is the DN and o[1] the class.
        q.attributes = {"Obj-Dist-Name", "Object-Class"};
        size_t at = 0;
        auto reply = Ask(dir::Op::List, dir::Encode(q), at);
        if (!reply) return 1;
        dir::Reader r(std::span<const uint8_t>(*reply).subspan(at));
        auto objs = dir::DecodeObjects(r);
        if (!objs) return 1;
        for (const auto& o : *objs) {
            // Skips a row that has no DN to print or does not hold the two entries asked for; the
            // rest of the list still comes out.
            if (o.size() != 2 || o[0].values.empty()) continue;
            std::printf("%.*s", int(o[0].values[0].bytes.size()), reinterpret_cast<const char*>(o[0].values[0].bytes.data()));
            // An object without a class is listed by its DN alone; of several class values only
            // the first is shown.
            if (!o[1].values.empty()) {
                std::printf("  [");
                PrintValue(o[1].values[0]);
                std::printf("]");
            }
            std::printf("\n");
        }
        return 0;
    }
    if (cmd == "dump" && argc > 2) {
        dir::ReadRequest q;
        q.dn = argv[2];
        // With all set, the list of names stays empty.
        q.all = true;
        size_t at = 0;
        auto reply = Ask(dir::Op::Read, dir::Encode(q), at);
        if (!reply) return 1;
        dir::Reader r(std::span<const uint8_t>(*reply).subspan(at));
        auto attrs = dir::DecodeAttributes(r);
        if (!attrs) return 1;
        for (const auto& a : *attrs) {
            // A line for each value with the name repeated: two values give two lines, and an
            // attribute without values gives none.
            for (const auto& v : a.values) {
                std::printf("%s: ", a.name.c_str());
                PrintValue(v);
                std::printf("\n");
            }
        }
        return 0;
    }
    std::fprintf(stderr, "usage: dirtool site [SERVER] | list [BASE] | dump DN\n");
    return 2;
}
