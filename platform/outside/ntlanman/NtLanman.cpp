// ntlanman.dll: the outside computer picker I_SystemFocusDialog, as far as
// the console relies on it: without any window it answers "\\" + the name in
// the REG_SZ value "Computer" of HKLM "SOFTWARE\Torvane\ntlanman", as if the
// user picked it. No value (or an empty one) is a cancelled pick; a name that
// does not fit the caller's buffer is refused.
#include <windows.h>

#include <string>

extern "C" UINT WINAPI I_SystemFocusDialog(HWND, UINT, LPWSTR name, UINT maxChars, BOOL* ok, LPWSTR, DWORD)
{
    if (ok) *ok = FALSE;
    if (!name || !ok || maxChars == 0) return ERROR_INVALID_PARAMETER;
    name[0] = L'\0';
    WCHAR value[256] = {};
    DWORD size = sizeof value - sizeof(WCHAR);
    DWORD type = 0;
    LONG rc = RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Torvane\\ntlanman", L"Computer", RRF_RT_REG_SZ, &type,
                           value, &size);
    if (rc != ERROR_SUCCESS || value[0] == L'\0') return ERROR_SUCCESS;
    const std::wstring answer = std::wstring(L"\\\\") + value;
    if (answer.size() + 1 > maxChars) return ERROR_INSUFFICIENT_BUFFER;
    lstrcpyW(name, answer.c_str());
    *ok = TRUE;
    return ERROR_SUCCESS;
}
