// The tokens of the stand-in NTLM package (portable, over byte spans):
// "CVXNTLM\0", a 32-bit type, then per type: 1 negotiate (user, domain),
// 2 challenge (16-byte challenge, 16-byte salt of the user's key),
// 3 authenticate (user, domain, 32-byte proof). Texts are a 16-bit length
// and their bytes, at most 256. Little-endian. Thread-safe (no state).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ntlm {

constexpr size_t kMaxText = 256;
constexpr size_t kMaxToken = 2888;

struct Token {
    uint32_t type = 0;
    std::string user, domain;
    std::array<uint8_t, 16> challenge{}, salt{};
    std::array<uint8_t, 32> proof{};
};

std::vector<uint8_t> Encode(const Token& t);
// The token the bytes hold, or nothing when they are not exactly one.
std::optional<Token> Decode(std::span<const uint8_t> bytes);
// What the proof covers: the challenge, the user, a NUL and the domain.
std::vector<uint8_t> ProofInput(const Token& challenge, const std::string& user, const std::string& domain);

}  // namespace ntlm
