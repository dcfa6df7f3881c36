// CCyclicXorCodec: the scrambler of the update credentials in the registry.
// Each byte of a text is XORed with a key stream (the key's bytes, then one
// zero byte, repeated); the block is a count byte n (1 to 127) and the n
// scrambled bytes, stored as they are ("Rda", "Rdb") or as Base64 text
// ("Authentication", "bsf"). Portable C++; the object holds only the key, so
// one codec may serve several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

class CCyclicXorCodec {
public:
    enum {
        kMaxText = 127,              // the count byte is read back signed
        kMaxBlock = kMaxText + 1,    // count byte and scrambled bytes
        kMaxBase64 = 4 * ((kMaxBlock + 2) / 3) + 1,  // Base64 of a block, terminator included
    };

    // The key text (at most 19 characters used; CVX_CREDENTIAL_KEY for the product).
    explicit CCyclicXorCodec(const char* pszKey);

    // The key byte at *pnIndex (the zero byte when it equals the key's
    // length), then the index moves on, back to 0 after the zero byte.
    std::uint8_t NextKeyByte(std::size_t* pnIndex) const;

    // Writes the block of the text into pOut (cbOut bytes) and returns its
    // length n + 1; an empty text gives the single zero byte and 1. A text of
    // more than 127 bytes, or a block that does not fit, is refused: 0, and
    // pOut[0] is 0 when cbOut allows.
    std::size_t Encode(const char* pszText, std::uint8_t* pOut, std::size_t cbOut) const;
    // The block as Base64 text with its terminator; an empty text gives an
    // empty string. Returns the characters written, 0 also on refusal (an
    // empty output then).
    std::size_t EncodeBase64(const char* pszText, char* pszOut, std::size_t cchOut) const;

    // The text of a stored block of cb bytes into pszOut (cchOut characters,
    // terminator included). An empty value, a count of 0 or above 127, a
    // block shorter than its count or a text that does not fit gives an empty
    // text. Returns the characters of the text.
    std::size_t Decode(const std::uint8_t* pBlock, std::size_t cb, char* pszOut, std::size_t cchOut) const;
    // The same for a Base64 value: decoding stops at the end, a blank or line
    // feed, or the first character outside the alphabet.
    std::size_t DecodeBase64(const char* pszText, char* pszOut, std::size_t cchOut) const;

private:
    char m_szKey[20];
    std::size_t m_cchKey;
};
