// A test double of the agent library's "DecodeString": the decoded text is
// the encoded one reversed; a text starting with "big:" needs 1000 bytes.
// DecodeCalls counts the calls made. One thread.
#include <windows.h>

#include <cstring>

namespace {
ULONG g_calls = 0;
}

extern "C" ULONG WINAPI DecodeString(LPCSTR pszEncoded, ULONG cch, LPSTR pszOut, ULONG cbOut, ULONG* pcbNeeded)
{
    ++g_calls;
    const ULONG needed = strncmp(pszEncoded, "big:", 4) == 0 ? 1000 : cch + 1;
    *pcbNeeded = needed;
    if (cbOut < needed) return 0;
    for (ULONG i = 0; i < cch; ++i) pszOut[i] = pszEncoded[cch - 1 - i];
    pszOut[cch] = 0;
    return 1;
}

extern "C" ULONG WINAPI DecodeCalls() { return g_calls; }
