// The credential scrambler: see CyclicXorCodec.h. Decoded texts are never
// traced here or by the callers.
#include "CyclicXorCodec.h"

#include "Base64.h"

#include <cstring>

// Turns short texts into count-prefixed XOR blocks and back, raw or through Base64. Encode and
// Decode both start the key stream at index 0 and step it with NextKeyByte, so applying the same
// XOR again restores the text. Each output is made empty before the input is looked at, so a
// refused call leaves an empty result.
CCyclicXorCodec::CCyclicXorCodec(const char* pszKey) : m_szKey{}, m_cchKey(0)
{
    if (pszKey) {
        // Stops at 19 characters so the last element keeps the initialiser's zero, which
        // NextKeyByte reads at index m_cchKey.
        while (m_cchKey < sizeof m_szKey - 1 && pszKey[m_cchKey]) {
            m_szKey[m_cchKey] = pszKey[m_cchKey];
            ++m_cchKey;
        }
    }
}

std::uint8_t CCyclicXorCodec::NextKeyByte(std::size_t* pnIndex) const
{
    // An index beyond the key restarts at 0. With a 3-character key the index runs 0, 1, 2, 3, 0,
    // and index 3 gives the zero byte.
    std::size_t i = *pnIndex <= m_cchKey ? *pnIndex : 0;
    std::uint8_t b = static_cast<std::uint8_t>(m_szKey[i]);
    *pnIndex = i < m_cchKey ? i + 1 : 0;
    return b;
}

std::size_t CCyclicXorCodec::Encode(const char* pszText, std::uint8_t* pOut, std::size_t cbOut) const
{
    if (!pOut || cbOut == 0) return 0;
    pOut[0] = 0;
    std::size_t n = pszText ? std::strlen(pszText) : 0;
    if (n == 0) return 1;
    if (n > kMaxText || n + 1 > cbOut) return 0;
    pOut[0] = static_cast<std::uint8_t>(n);
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) pOut[1 + i] = static_cast<std::uint8_t>(pszText[i]) ^ NextKeyByte(&k);
    return n + 1;
}

std::size_t CCyclicXorCodec::EncodeBase64(const char* pszText, char* pszOut, std::size_t cchOut) const
{
    if (!pszOut || cchOut == 0) return 0;
    pszOut[0] = '\0';
    std::uint8_t block[kMaxBlock];
    std::size_t cb = Encode(pszText, block, sizeof block);
    if (cb <= 1) return 0;  // empty text (an empty string) or refused
    std::size_t cch = Base64Encode(block, cb, pszOut, cchOut);
    std::memset(block, 0, sizeof block);
    return cch;
}

std::size_t CCyclicXorCodec::Decode(const std::uint8_t* pBlock, std::size_t cb, char* pszOut,
                                    std::size_t cchOut) const
{
    if (!pszOut || cchOut == 0) return 0;
    pszOut[0] = '\0';
    if (!pBlock || cb == 0) return 0;
    // The count is unsigned here: 0x80 and above (negative as the stored
    // form's signed byte) are not a text.
    std::size_t n = pBlock[0];
    // cb is at least 1 here, so cb - 1 cannot wrap. A 5-byte block carries at most 4 characters,
    // which need cchOut of 5.
    if (n == 0 || n > kMaxText || n > cb - 1 || n + 1 > cchOut) return 0;
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) pszOut[i] = static_cast<char>(pBlock[1 + i] ^ NextKeyByte(&k));
    pszOut[n] = '\0';
    return n;
}

std::size_t CCyclicXorCodec::DecodeBase64(const char* pszText, char* pszOut, std::size_t cchOut) const
{
    if (!pszOut || cchOut == 0) return 0;
    pszOut[0] = '\0';
    if (!pszText || !*pszText) return 0;
    std::uint8_t block[kMaxBlock + 2];
    std::size_t cb = 0;
    Base64DecodeLine(pszText, block, sizeof block, &cb);
    std::size_t n = Decode(block, cb, pszOut, cchOut);
    std::memset(block, 0, sizeof block);
    return n;
}
