// The stand-in NTLM package's token codec (NtlmToken.h).
#include "NtlmToken.h"

#include <cstring>

namespace ntlm {

namespace {

// Turns a token into bytes and back, and builds the bytes its proof is computed over. Encode and
// Decode handle the fields in the same order, so a change to one needs the same change in the
// other.
constexpr char kMagic[8] = {'C', 'V', 'X', 'N', 'T', 'L', 'M', 0};

// Longer text is cut to kMaxText without an error. The length goes low byte first: 256 becomes 0,
// 1.
void PutText(std::vector<uint8_t>& b, const std::string& s)
{
    size_t n = s.size() > kMaxText ? kMaxText : s.size();
    b.push_back(uint8_t(n));
    b.push_back(uint8_t(n >> 8));
    b.insert(b.end(), s.begin(), s.begin() + std::ptrdiff_t(n));
}

// A failed read sticks: later reads fail too, so Decode can check once at the end. The position
// never passes the end, so the subtraction in Take cannot wrap.
struct Reader {
    std::span<const uint8_t> b;
    size_t at = 0;
    bool ok = true;
    bool Take(void* out, size_t n)
    {
        if (!ok || b.size() - at < n) return ok = false;
        std::memcpy(out, b.data() + at, n);
        at += n;
        return true;
    }
    std::string Text()
    {
        uint8_t len[2];
        if (!Take(len, 2)) return {};
        size_t n = size_t(len[0]) | (size_t(len[1]) << 8);
        if (n > kMaxText) {
            ok = false;
            return {};
        }
        std::string s(n, '\0');
        Take(s.data(), n);
        return s;
    }
};

}  // namespace

std::vector<uint8_t> Encode(const Token& t)
{
    std::vector<uint8_t> b(kMagic, kMagic + 8);
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(t.type >> (8 * i)));
    if (t.type == 1 || t.type == 3) {
        PutText(b, t.user);
        PutText(b, t.domain);
    }
    if (t.type == 2) {
        b.insert(b.end(), t.challenge.begin(), t.challenge.end());
        b.insert(b.end(), t.salt.begin(), t.salt.end());
    }
    if (t.type == 3) b.insert(b.end(), t.proof.begin(), t.proof.end());
    return b;
}

std::optional<Token> Decode(std::span<const uint8_t> bytes)
{
    Reader r{bytes};
    char magic[8];
    uint8_t type[4];
    if (!r.Take(magic, 8) || std::memcmp(magic, kMagic, 8) || !r.Take(type, 4)) return std::nullopt;
    Token t;
    t.type = uint32_t(type[0]) | (uint32_t(type[1]) << 8) | (uint32_t(type[2]) << 16) | (uint32_t(type[3]) << 24);
    switch (t.type) {
    case 1:
        t.user = r.Text();
        t.domain = r.Text();
        break;
    case 2:
        r.Take(t.challenge.data(), t.challenge.size());
        r.Take(t.salt.data(), t.salt.size());
        break;
    case 3:
        t.user = r.Text();
        t.domain = r.Text();
        r.Take(t.proof.data(), t.proof.size());
        break;
    default: return std::nullopt;
    }
    // Leftover bytes are refused as well as missing ones.
    if (!r.ok || r.at != bytes.size()) return std::nullopt;
    return t;
}

// The NUL keeps the two texts apart: "ab" with "c" and "a" with "bc" would otherwise give the same
// input.
std::vector<uint8_t> ProofInput(const Token& challenge, const std::string& user, const std::string& domain)
{
    std::vector<uint8_t> b(challenge.challenge.begin(), challenge.challenge.end());
    b.insert(b.end(), user.begin(), user.end());
    b.push_back(0);
    b.insert(b.end(), domain.begin(), domain.end());
    return b;
}

}  // namespace ntlm
