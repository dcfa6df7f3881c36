// Base64 codec: see Base64.h.
#include "Base64.h"

namespace {

// Turns bytes into Base64 text in groups of three, and text back into bytes through a small bit
// buffer. The encoder indexes this table while SextetOf inverts it by character ranges, so the two
// must change together. Both directions write into the caller's buffer and reserve room for a
// closing zero byte.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int SextetOf(unsigned char ch)
{
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') return ch - '0' + 52;
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    return -1;
}

} // namespace

std::size_t Base64Encode(const void* pData, std::size_t cb, char* pszOut, std::size_t cchOut)
{
    if (!pszOut || cchOut == 0) return 0;
    if (cchOut < Base64EncodedSize(cb)) {
        pszOut[0] = '\0';
        return 0;
    }
    const unsigned char* p = static_cast<const unsigned char*>(pData);
    std::size_t o = 0;
    for (std::size_t i = 0; i < cb; i += 3) {
        std::size_t n = cb - i < 3 ? cb - i : 3;
        // Missing bytes count as zero bits: the single byte 0x41 gives 0x410000, sextets 16 and
        // 20, and so "QQ==".
        unsigned v = p[i] << 16;
        if (n > 1) v |= p[i + 1] << 8;
        if (n > 2) v |= p[i + 2];
        pszOut[o++] = kAlphabet[(v >> 18) & 63];
        pszOut[o++] = kAlphabet[(v >> 12) & 63];
        pszOut[o++] = n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        pszOut[o++] = n > 2 ? kAlphabet[v & 63] : '=';
    }
    pszOut[o] = '\0';
    return o;
}

int Base64DecodeLine(const char* pszText, unsigned char* pOut, std::size_t cbOut, std::size_t* pcbOut)
{
    std::size_t o = 0;
    int nError = 0;
    if (!pOut || cbOut == 0) {
        if (pcbOut) *pcbOut = 0;
        return 1;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pszText ? pszText : "");
    while (*p == ' ' || *p == '\t') ++p;
    unsigned v = 0;
    int nBits = 0;
    for (; *p && *p != ' ' && *p != '\n'; ++p) {
        int s = SextetOf(*p);
        if (s < 0) {
            nError = 1;
            break;
        }
        v = (v << 6) | static_cast<unsigned>(s);
        nBits += 6;
        if (nBits >= 8) {
            nBits -= 8;
            // One place is kept for the zero byte: with cbOut 4, a fourth byte sets the error and
            // three stay.
            if (o + 1 >= cbOut) {
                nError = 1;
                break;
            }
            pOut[o++] = static_cast<unsigned char>(v >> nBits);
            // Drops the bits just written; at most four remain, so v cannot overflow on long
            // lines.
            v &= (1u << nBits) - 1;
        }
    }
    pOut[o] = '\0';
    if (pcbOut) *pcbOut = o;
    return nError;
}
