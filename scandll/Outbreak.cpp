// The outbreak record of one scanned body (see Outbreak.h).
#include "Outbreak.h"
#include <cstring>
#include <string>

std::vector<BYTE> BuildOutbreakRecord(const char* pszObject, DWORD dwSize, const char* pszVirus, BOOL bInfected,
                                      BOOL bAltered)
{
    // OEM code page, at most the first 260 characters.
    auto wide = [](const char* s) {
        std::wstring w;
        if (s && *s) {
            int cb = static_cast<int>(strnlen(s, MAX_PATH));
            WCHAR buf[MAX_PATH] = {};
            int n = MultiByteToWideChar(CP_OEMCP, 0, s, cb, buf, MAX_PATH);
            w.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
        }
        return w;
    };
    std::wstring object = wide(pszObject), virus = wide(pszVirus);
    // 84 bytes of words, both names with terminators, and the record's
    // trailing byte: 91 with two empty names would be 88 + 3.
    size_t size = 91 + 2 * (object.size() + virus.size());
    std::vector<BYTE> r(size, 0);
    auto put = [&](size_t at, DWORD v) { std::memcpy(&r[at], &v, 4); };
    const wchar_t source[] = L"ZYTCVX";
    for (size_t i = 0; i < 6; ++i) {
        WCHAR c = static_cast<WCHAR>(source[i]);
        std::memcpy(&r[2 * i], &c, 2);
    }
    put(32, 0xFFFFFFFF);
    put(36, 1);
    put(48, 84);
    put(52, dwSize);
    DWORD virusAt = static_cast<DWORD>(84 + 2 * (object.size() + 1));
    put(56, virusAt);
    put(60, bInfected ? 1 : 0);
    put(64, bAltered ? 1 : 0);
    for (size_t i = 0; i < object.size(); ++i) {
        WCHAR c = static_cast<WCHAR>(object[i]);
        std::memcpy(&r[84 + 2 * i], &c, 2);
    }
    for (size_t i = 0; i < virus.size(); ++i) {
        WCHAR c = static_cast<WCHAR>(virus[i]);
        std::memcpy(&r[virusAt + 2 * i], &c, 2);
    }
    return r;
}
