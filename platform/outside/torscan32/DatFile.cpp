// DAT files and daemon replies (see DatFile.h).
#include "DatFile.h"
#include <algorithm>
#include <array>
#include <cstring>

namespace torscan {
namespace {

// Parses and builds DAT images in memory, and sorts the daemon's reply lines into verdicts.
// ParseDat goes from the fixed header to the payload and refuses at the first field that does not
// fit, so a returned DatFile has passed every check. BuildDat writes the same layout but checks
// nothing itself. Nothing here keeps state between calls.
constexpr char kMagic[8] = {'T', 'S', 'C', 'A', 'N', 'D', 'A', 'T'};
constexpr std::array<std::string_view, 9> kDbTypes = {"ndb", "hdb", "hsb", "ldb", "mdb", "msb", "ign2", "fp", "sfp"};

uint32_t Le32(const uint8_t* p)
{
    // Each byte is widened before its shift, so a high byte of 0x80 or more never reaches a sign
    // bit. Bytes 49 00 00 00 give 73.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool Fail(std::string* error, const char* text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

std::optional<DatFile> ParseDat(std::span<const uint8_t> bytes, std::string* error)
{
    // Must come first: the fixed offsets read below and the subtraction of the header size both
    // rely on it.
    if (bytes.size() < kDatHeaderSize) {
        Fail(error, "shorter than its header");
        return std::nullopt;
    }
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        Fail(error, "not a DAT file");
        return std::nullopt;
    }
    if (Le32(&bytes[8]) != 1) {
        Fail(error, "unknown format");
        return std::nullopt;
    }
    const uint8_t* type = &bytes[12];
    std::size_t typeLen = 0;
    // A type may fill all 8 bytes with no NUL. After the first NUL only NULs may follow, so "ndb",
    // NUL, "x" is refused.
    while (typeLen < 8 && type[typeLen] != 0)
        ++typeLen;
    for (std::size_t i = typeLen; i < 8; ++i)
        if (type[i] != 0) {
            Fail(error, "bad database type");
            return std::nullopt;
        }
    DatFile dat;
    dat.dbType.assign(reinterpret_cast<const char*>(type), typeLen);
    if (!dat.dbType.empty() && std::find(kDbTypes.begin(), kDbTypes.end(), dat.dbType) == kDbTypes.end()) {
        Fail(error, "bad database type");
        return std::nullopt;
    }
    uint32_t length = Le32(&bytes[20]);
    // Both a cut file and one with trailing bytes fail: a 100-byte file must declare exactly 27.
    if (length != bytes.size() - kDatHeaderSize) {
        Fail(error, "payload length does not match the file");
        return std::nullopt;
    }
    if (dat.dbType.empty() && length != 0) {
        Fail(error, "payload without a database type");
        return std::nullopt;
    }
    dat.version = Le32(&bytes[kDatVersionOffset]);
    // Only a view: the caller's bytes must outlive the returned DatFile.
    dat.payload = bytes.subspan(kDatHeaderSize);
    return dat;
}

std::vector<uint8_t> BuildDat(uint32_t version, std::string_view dbType, std::span<const uint8_t> payload)
{
    std::vector<uint8_t> out(kDatHeaderSize + payload.size(), 0);
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    PutLe32(&out[8], 1);
    // A shorter type keeps the zeros the vector was filled with as its padding; a longer one is
    // cut at 8 bytes.
    std::memcpy(&out[12], dbType.data(), std::min<std::size_t>(dbType.size(), 8));
    PutLe32(&out[20], static_cast<uint32_t>(payload.size()));
    PutLe32(&out[kDatVersionOffset], version);
    if (!payload.empty())
        std::memcpy(out.data() + kDatHeaderSize, payload.data(), payload.size());
    return out;
}

ClamdVerdict ParseClamdReply(std::string_view reply)
{
    ClamdVerdict v;
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\0'))
        reply.remove_suffix(1);
    constexpr std::string_view kPrefix = "stream: ";
    // Without the prefix the kind stays Error and the whole reply becomes the text. A session's
    // leading request number must therefore be removed before the call.
    if (reply.substr(0, kPrefix.size()) != kPrefix) {
        v.name = std::string(reply);
        return v;
    }
    std::string_view rest = reply.substr(kPrefix.size());
    constexpr std::string_view kFound = " FOUND";
    if (rest == "OK") {
        v.kind = ClamdVerdict::Clean;
    } else if (rest.size() > kFound.size() && rest.substr(rest.size() - kFound.size()) == kFound) {
        rest.remove_suffix(kFound.size());
        constexpr std::string_view kUnofficial = ".UNOFFICIAL";
        if (rest.size() > kUnofficial.size() && rest.substr(rest.size() - kUnofficial.size()) == kUnofficial)
            rest.remove_suffix(kUnofficial.size());
        v.kind = ClamdVerdict::Found;
        v.name = std::string(rest);
    } else {
        v.name = std::string(rest);
    }
    return v;
}

bool IsEncryptedDetection(std::string_view name)
{
    return name.substr(0, 21) == "Heuristics.Encrypted.";
}

bool IsLimitsDetection(std::string_view name)
{
    constexpr std::string_view kPrefix = "Heuristics.Limits.Exceeded";
    return name.substr(0, kPrefix.size()) == kPrefix;
}

uint64_t Fnv1a(std::span<const uint8_t> bytes, uint64_t seed)
{
    // An empty span returns the seed. Passing one call's result as the next seed hashes the spans
    // as if joined, which LoadDats uses to cover several files.
    uint64_t h = seed;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

} // namespace torscan
