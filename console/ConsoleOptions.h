// What the console reads at its start: its command line ("/SADMIN",
// "/SERVER"), the single-instance mutex of its mode, and the main window's
// stored placement ("WindowPos\NormalCoords", "%d,%d,%d,%d" as top, left,
// right, bottom). Any thread.
#pragma once

#include <afx.h>

#define VARNEL_MUTEX_SADMIN "/MUTEX/VARNEL/SADMINONCE"
#define VARNEL_MUTEX_ALONE "/MUTEX/VARNEL/ALONEONCE"
#define VARNEL_PROFILE_KEY "Quellant\\Corvane Exchange"
#define VARNEL_PLACEMENT_SECTION "WindowPos"
#define VARNEL_PLACEMENT_ENTRY "NormalCoords"

struct CConsoleCommandLine {
    BOOL bSAdmin = FALSE;
    BOOL bServerGiven = FALSE;
    CString strServer;  // the rest of the line after "/SERVER" and one more character
};

CConsoleCommandLine ParseConsoleCommandLine(LPCSTR pszCommandLine);
LPCSTR ConsoleMutexName(BOOL bSAdmin);

// TRUE and the rectangle when the text is exactly four numbers in the form.
BOOL ParseWindowPlacement(LPCSTR pszText, RECT* pRect);
CString FormatWindowPlacement(const RECT& rect);
