// The Base64 codec of the download library's proxy credentials (and of the
// credential scrambler's Base64 form). Portable C++, no state: callable from
// any thread.
#pragma once

#include <cstddef>

// Size of the text Base64Encode writes for cb bytes, terminator included.
constexpr std::size_t Base64EncodedSize(std::size_t cb) { return 4 * ((cb + 2) / 3) + 1; }

// Writes the Base64 text of the bytes (standard alphabet, "=" padding, no
// line breaks) and a zero byte. cchOut must hold Base64EncodedSize(cb);
// returns the characters written, or 0 (and an empty text) when it does not.
std::size_t Base64Encode(const void* pData, std::size_t cb, char* pszOut, std::size_t cchOut);

// Decodes one line: leading blanks and tabs are skipped; decoding ends at a
// zero byte, a blank or a line feed. A character outside the alphabet ("="
// too) ends it and marks an error, as does output that would not fit; the
// bytes decoded before stay. The output gets a zero byte after them (cbOut
// counts it); *pcbOut, when given, receives their count. Returns 1 when the
// error mark was set, else 0.
int Base64DecodeLine(const char* pszText, unsigned char* pOut, std::size_t cbOut, std::size_t* pcbOut = nullptr);
