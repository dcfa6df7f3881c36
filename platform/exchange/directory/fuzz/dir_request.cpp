// Fuzz target: one request frame (2 bytes op, then the payload) against a
// seeded directory. A write that succeeded changes the database, so the
// next input starts again from the seed: inputs never depend on each other.
// Every reply must decode; every saved image must parse back to itself.
#include "DirSeed.h"
#include "DirServer.h"

#include <cstdlib>
#include <memory>

using namespace dir;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const DirDatabase seed = MakeSeed("SRV");
    static std::unique_ptr<DirServer> server;
    if (!server)
        server = std::make_unique<DirServer>(seed, "SRV", [](const std::vector<uint8_t>& image, std::string&) {
            auto db = DirDatabase::Parse(image);
            if (!db || db->Serialize() != image) std::abort();
            return true;
        });
    uint16_t op = uint16_t(data[0] | data[1] << 8);
    auto reply = server->Handle(op, std::span<const uint8_t>(data + 2, size - 2));
    Reader r(reply);
    auto status = DecodeStatus(r);
    if (!status) std::abort();
    if (status->code == 0) {
        bool ok = true;
        switch (Op(op)) {
        case Op::Bind: ok = DecodeSiteInfo(r).has_value(); break;
        case Op::Read: ok = DecodeAttributes(r).has_value(); break;
        case Op::Write: ok = r.atEnd(); server.reset(); break;
        case Op::List: ok = DecodeObjects(r).has_value(); break;
        default: ok = false;
        }
        if (!ok) std::abort();
    }
    return 0;
}
