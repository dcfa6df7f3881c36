// zytshr32.dll: the management agent's library, as far as the plug-in uses
// it ("DecodeString"), with an encoding of our own: each byte of the plain
// text XORed with 0xA5 and written as two upper-case hex digits.
// "EncodeString" makes that form for the agent stand-in and tests. Both are
// pure functions of their arguments; any thread.
#include <windows.h>

#include <cstring>

namespace {

const unsigned char kMask = 0xA5;

int Nibble(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// The plain text of pszEncoded (cch characters) into pszOut (cbOut bytes,
// its terminator included); *pcbNeeded receives the bytes it needs. 0 when
// the buffer is too small or the text is not of this encoding (then "").
extern "C" ULONG WINAPI DecodeString(LPCSTR pszEncoded, ULONG cch, LPSTR pszOut, ULONG cbOut, ULONG* pcbNeeded)
{
    if (!pszEncoded || !pcbNeeded) return 0;
    const ULONG needed = cch / 2 + 1;
    *pcbNeeded = needed;
    if (!pszOut || cbOut < needed) return 0;
    if (cch % 2) {
        pszOut[0] = 0;
        return 0;
    }
    for (ULONG i = 0; i < cch / 2; ++i) {
        const int hi = Nibble(pszEncoded[2 * i]), lo = Nibble(pszEncoded[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            pszOut[0] = 0;
            return 0;
        }
        pszOut[i] = char(((hi << 4) | lo) ^ kMask);
    }
    pszOut[cch / 2] = 0;
    return 1;
}

// The encoded form of pszPlain into pszOut (cbOut bytes, terminator
// included); 0 when it does not fit.
extern "C" ULONG WINAPI EncodeString(LPCSTR pszPlain, LPSTR pszOut, ULONG cbOut)
{
    static const char kHex[] = "0123456789ABCDEF";
    if (!pszPlain || !pszOut) return 0;
    const size_t n = strlen(pszPlain);
    if (cbOut < 2 * n + 1) return 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(pszPlain[i]) ^ kMask;
        pszOut[2 * i] = kHex[b >> 4];
        pszOut[2 * i + 1] = kHex[b & 15];
    }
    pszOut[2 * n] = 0;
    return 1;
}
