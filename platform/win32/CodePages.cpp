// The ISO-2022-JP code pages (50220, 50221, 50222) in MultiByteToWideChar:
// Windows converts them, Wine fails them with ERROR_INVALID_PARAMETER, so
// Japanese mail names read as escapes. Here the stream's JIS X 0208 pairs
// and half-width katakana become Shift_JIS, which Wine's code page 932
// converts; every other code page goes to Wine as it is. Thread-safe.
#include "ImportReplace.h"

#include <cstring>
#include <string>

extern "C" __attribute__((used)) const int cvx_win32_anchor_codepages __asm__("cvx_win32_anchor_codepages") = 0;

namespace {

using MultiByteToWideCharFn = int(WINAPI*)(UINT, DWORD, LPCCH, int, LPWSTR, int);

MultiByteToWideCharFn SystemMultiByteToWideChar()
{
    static const auto fn = CvxSystemFn<MultiByteToWideCharFn>("kernel32.dll", "MultiByteToWideChar");
    return fn;
}

// ESC ( B and ESC ( J: ASCII; ESC $ @ and ESC $ B: JIS X 0208; ESC ( I and
// SO: half-width katakana; SI back to ASCII. Other bytes pass unchanged.
std::string ShiftJisOf(const char* s, size_t n)
{
    enum class Mode { Ascii, Jis, Kana } mode = Mode::Ascii;
    auto in94 = [](unsigned char c) { return c >= 0x21 && c <= 0x7E; };
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == 0x1B && i + 2 < n) {
            char a = s[i + 1], b = s[i + 2];
            Mode next = mode;
            if (a == '(' && (b == 'B' || b == 'J')) next = Mode::Ascii;
            else if (a == '$' && (b == '@' || b == 'B')) next = Mode::Jis;
            else if (a == '(' && b == 'I') next = Mode::Kana;
            else {
                out += static_cast<char>(c);
                continue;
            }
            mode = next;
            i += 2;
            continue;
        }
        if (c == 0x0E || c == 0x0F) {
            mode = c == 0x0E ? Mode::Kana : Mode::Ascii;
            continue;
        }
        if (mode == Mode::Jis && in94(c) && i + 1 < n && in94(static_cast<unsigned char>(s[i + 1]))) {
            unsigned j1 = c, j2 = static_cast<unsigned char>(s[++i]);
            out += static_cast<char>(((j1 + 1) >> 1) + (j1 < 0x5F ? 0x70 : 0xB0));
            out += static_cast<char>(j2 + (j1 & 1 ? (j2 < 0x60 ? 0x1F : 0x20) : 0x7E));
        } else if (mode == Mode::Kana && c >= 0x21 && c <= 0x5F) {
            out += static_cast<char>(c + 0x80);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int WINAPI CvxMultiByteToWideChar(UINT codePage, DWORD flags, LPCCH text, int size, LPWSTR wide, int wideSize)
{
    MultiByteToWideCharFn system = SystemMultiByteToWideChar();
    if (codePage != 50220 && codePage != 50221 && codePage != 50222)
        return system(codePage, flags, text, size, wide, wideSize);
    if (!text || size == 0 || size < -1 || wideSize < 0 || (wideSize && !wide)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string sjis = ShiftJisOf(text, size < 0 ? std::strlen(text) + 1 : static_cast<size_t>(size));
    return system(932, flags & MB_ERR_INVALID_CHARS, sjis.data(), static_cast<int>(sjis.size()), wide, wideSize);
}

} // namespace

CVX_REPLACE_IMPORT(MultiByteToWideChar, 24, CvxMultiByteToWideChar)
