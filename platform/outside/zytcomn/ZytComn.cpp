// zytcomn.dll: the outside common-text DLL, as far as the console relies on
// it: the product's version and copyright texts and the About box, a small
// modal dialog (title "About " + the product name) closed by its OK button.
#include <windows.h>

#include <cstring>
#include <string>

namespace {

const char kVersion[] = "Version 1.0";
const char kCopyright[] = "Copyright (C) Torvane";

BOOL CopyText(const char* text, LPSTR buffer, UINT size)
{
    if (!buffer || size == 0 || std::strlen(text) >= size) return FALSE;
    std::strcpy(buffer, text);
    return TRUE;
}

}  // namespace

extern "C" {

BOOL WINAPI ZYTCOMN_GetProductVersionA(HINSTANCE, LPSTR buffer, UINT size) { return CopyText(kVersion, buffer, size); }

BOOL WINAPI ZYTCOMN_GetProductCopyrightA(HINSTANCE, LPSTR buffer, UINT size)
{
    return CopyText(kCopyright, buffer, size);
}

// Shows the product name, version, legal text and the caller's text; returns
// when the box is closed.
BOOL WINAPI ZYTCOMN_DisplayZYTAboutExA(HWND owner, LPCSTR product, LPCSTR version, LPCSTR legal, DWORD, DWORD, DWORD,
                                       LPCSTR text, DWORD)
{
    const std::string name = product ? product : "";
    std::string body = name + "\r\n" + (version ? version : "") + "\r\n" + (legal ? legal : "");
    if (text && *text) body += std::string("\r\n\r\n") + text;
    MessageBoxA(owner, body.c_str(), ("About " + name).c_str(), MB_OK | MB_ICONINFORMATION);
    return TRUE;
}

}  // extern "C"
