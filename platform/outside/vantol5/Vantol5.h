// The outside scan-options control Vantol5.dll: a child control of scan
// option check boxes, the file selection and the extensions to scan, which
// a dialog binds to a CVantolData block. Ordinal 1 exchanges a control's
// data with a block, ordinal 2 makes the control in a host window of the
// dialog and gives it a callback. Both sides are built by one compiler, so
// the class crosses the DLL boundary as it is. User-interface thread only.
#pragma once

#include <afxwin.h>
#include <afxcoll.h>

// The two entries are exported by number through the .def file only.
#ifdef VANTOL5_BUILD
#define VANTOL5_API __declspec(dllexport)
#define VANTOL5_ENTRY
#elif defined(VANTOL5_DELAYLOAD)
// Through the delay-import library the calls must reach its stubs: with
// dllimport they go through the delay table, whose entries the linker
// leaves zero once it drops the unreferenced stubs.
#define VANTOL5_API
#define VANTOL5_ENTRY
#else
#define VANTOL5_API __declspec(dllimport)
#define VANTOL5_ENTRY __declspec(dllimport)
#endif

// A list of file extensions ("?" stands for any one character).
class CFileExt : public CStringList {
public:
    CFileExt() : CStringList(10) {}
    CFileExt(const CFileExt& other) : CStringList(10) { Copy(other); }
    CFileExt& operator=(const CFileExt& other) {
        if (this != &other) Copy(other);
        return *this;
    }
    void Copy(const CStringList& other) {
        RemoveAll();
        for (POSITION pos = other.GetHeadPosition(); pos;) AddTail(other.GetNext(pos));
    }
};

// The scan options of one kind of scan. The eight yes/no options in member
// order are the option word's bits 0x1, 0x2, 0x4, 0x8, 0x80000, 0x100000,
// 0x4000000 and 0x8000000.
class CVantolData {
public:
    BOOL m_bHeuristics = FALSE;
    BOOL m_bMacros = FALSE;
    BOOL m_bCompressed = FALSE;
    BOOL m_bArchives = FALSE;
    BOOL m_bFindAllMacros = FALSE;
    BOOL m_bDeleteAllMacros = FALSE;
    int m_nArchiveDepth = 0;
    int m_nSelectFiles = 0;  // 1: only the files with listed extensions
    CFileExt m_extensions;
    CFileExt m_defaultExtensions;
    int m_nAction = 0;
    BOOL m_bMalware = FALSE;
    BOOL m_bJokes = FALSE;

    VANTOL5_API DWORD GetScanOpts() const;
    VANTOL5_API void SetScanOpts(DWORD dwOptions);
};

// Codes of the control's callback: exchange the dialog's data (value: non-zero
// saves), something changed, the scan was narrowed to the listed extensions.
enum : int { VANTOL_CB_EXCHANGE = 2024, VANTOL_CB_CHANGED = 2025, VANTOL_CB_SELECTED_ONLY = 2027 };
typedef void(CALLBACK* VANTOLCALLBACK)(int nCode, LPARAM lValue, LPVOID pContext);

// Ordinal 1: loads the control from the block, or (saving) the block from
// the control. FALSE for a window that ordinal 2 did not make a control.
extern "C" VANTOL5_ENTRY BOOL VantolExchangeData(CDataExchange* pDX, HWND hControl, CVantolData* pData);
// Ordinal 2: makes the control's boxes inside hControl (a static of the
// dialog's template) and keeps the callback and its context.
extern "C" VANTOL5_ENTRY BOOL VantolInitControl(HWND hControl, VANTOLCALLBACK pfnCallback, LPVOID pContext);

// Child ids of the control inside its host window.
enum : int {
    VANTOL_ID_FIRST_OPTION = 100,  // .. 107, in member order
    VANTOL_ID_ALL_FILES = 110,
    VANTOL_ID_LISTED_FILES = 111,
    VANTOL_ID_EXTENSIONS = 112,
};
