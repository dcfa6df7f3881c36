// The console's command line, mutex names and stored window placement.
#include "ConsoleOptions.h"

#include <cstdio>
#include <cstring>

// Turns start-up text into values and back with plain string searches and printf-style formats;
// none of these functions keeps state, and null text is accepted.
CConsoleCommandLine ParseConsoleCommandLine(LPCSTR pszCommandLine)
{
    CConsoleCommandLine line;
    const CString str(pszCommandLine ? pszCommandLine : "");
    line.bSAdmin = str.Find("/SADMIN") >= 0;
    int nAt = str.Find("/SERVER");
    if (nAt >= 0) {
        line.bServerGiven = TRUE;
        // Skips the 7 characters of "/SERVER" and one separator: in "/SERVER=MAIL1" the name
        // starts at index 8.
        int nStart = nAt + 7 + 1;
        if (nStart < str.GetLength()) line.strServer = str.Mid(nStart);
    }
    return line;
}

LPCSTR ConsoleMutexName(BOOL bSAdmin) { return bSAdmin ? VARNEL_MUTEX_SADMIN : VARNEL_MUTEX_ALONE; }

BOOL ParseWindowPlacement(LPCSTR pszText, RECT* pRect)
{
    if (!pszText || !pRect) return FALSE;
    int top = 0, left = 0, right = 0, bottom = 0, used = -1;
    // %n isn't counted in the result of 4; it stores where parsing stopped, so "1,2,3,4x" is
    // rejected and pRect stays untouched.
    if (std::sscanf(pszText, "%d,%d,%d,%d%n", &top, &left, &right, &bottom, &used) != 4 || used < 0 ||
        pszText[used] != '\0')
        return FALSE;
    pRect->top = top;
    pRect->left = left;
    pRect->right = right;
    pRect->bottom = bottom;
    return TRUE;
}

CString FormatWindowPlacement(const RECT& rect)
{
    CString str;
    str.Format("%d,%d,%d,%d", static_cast<int>(rect.top), static_cast<int>(rect.left), static_cast<int>(rect.right),
               static_cast<int>(rect.bottom));
    return str;
}
