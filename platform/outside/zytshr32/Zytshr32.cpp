// zytshr32.dll: the management agent's library, as far as the plug-in uses
// it ("DecodeString"), with an encoding of our own: each byte of the plain
// text XORed with 0xA5 and written as two upper-case hex digits.
// "EncodeString" makes that form for the agent stand-in and tests. Both are
// pure functions of their arguments; any thread. "LoadPluginDLL" and
// "UnloadPluginDLL" (the set-up's announcement of a product) append one
// line each to the journal "zytshr32.calls" beside the DLL.
#include <windows.h>

#include <cstring>
#include <string>

namespace {

const unsigned char kMask = 0xA5;
const char kInThisModule = 0;  // an address inside this DLL

int Nibble(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Appends "verb identifier" to the journal beside this DLL; FALSE when it
// cannot be written.
BOOL Record(const char* pszVerb, LPCSTR pszProduct)
{
    char path[MAX_PATH];
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       &kInThisModule, &self);
    DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return FALSE;
    std::string journal(path);
    journal.resize(journal.rfind('\\') + 1);
    journal += "zytshr32.calls";
    HANDLE h = CreateFileA(journal.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    const std::string line = std::string(pszVerb) + " " + (pszProduct ? pszProduct : "(null)") + "\n";
    DWORD written = 0;
    const BOOL ok = WriteFile(h, line.data(), DWORD(line.size()), &written, nullptr) && written == line.size();
    CloseHandle(h);
    return ok;
}

}  // namespace

// A product announces itself to the agent (the agent would load its
// management plug-in) or withdraws; TRUE when it was recorded.
extern "C" BOOL WINAPI LoadPluginDLL(LPCSTR pszProduct) { return Record("load", pszProduct); }
extern "C" BOOL WINAPI UnloadPluginDLL(LPCSTR pszProduct) { return Record("unload", pszProduct); }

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
