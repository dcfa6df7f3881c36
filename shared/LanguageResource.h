// Language resources: the user's UI language (with the per-user override
// under HKCU "Software\Torvane\Locales"), the language resource DLL
// "%s%04x.DLL" loaded as data only, the help file "%s%04x.HLP", and CIFont,
// a dialog font described by a string resource ("%d,%d,%s"). Both files are
// looked for in the module's own folder, then the program's and the system
// folder; never in the current folder. Any thread; CIFont as any CFont.
#pragma once

#include <afxwin.h>

LANGID GetModuleUILanguage(LPCSTR pszModuleFileName);

// *phModule: the loaded DLL (data only), or null. 1 when one loaded, else 0
// (after the message box "Unable to load language resource file: %s*.dll."
// unless the module switched it off). A null module name is the program;
// a null or empty stem is the module's file name.
BOOL LoadLanguageResourceDll(HMODULE* phModule, LPCSTR pszModuleName, LPCSTR pszStem);
// Modules without a desktop (the scanning service, the body-scan DLL)
// switch the message box above off once at their start.
void SetLanguageDllMessageBox(BOOL bShow);

// 1 and the help file's path in the buffer (cut to its size); else 0 and
// the pattern "%s*.hlp" in the buffer. 0 without a buffer.
BOOL GetLanguageHelpFile(LPSTR pszBuffer, UINT cchBuffer, LPCSTR pszModuleName, LPCSTR pszStem);

BOOL FileExists(LPCSTR pszPath);

class CIFont : public CFont {
public:
    // Height, weight and face from string nId of hResources ("DGF" keeps the
    // default GUI font's face; 0 keeps its height or weight).
    BOOL CreateFromResource(UINT nId, HINSTANCE hResources, int nDefaultHeight, int nDefaultWeight,
                            LPCSTR pszDefaultFace);
    BOOL CreateFontIndirect(const LOGFONTA* pLogFont) { return CFont::CreateFontIndirect(pLogFont); }
};
