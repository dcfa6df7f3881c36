// Pelmorn.dll: the outside MAPI item-scanner DLL, as far as the scanning
// service uses it: CObjScanner, constructed and destroyed, and its version
// query over the engine stand-in's files (Torscan32.dll and its DAT files in
// Pelmorn's own folder). One object per thread.
#pragma once

#include <afx.h>
#include <afxcoll.h>
#include <mapix.h>

#ifdef PELMORN_BUILD
#define PELMORN_API __declspec(dllexport)
#else
#define PELMORN_API __declspec(dllimport)
#endif

enum { PELMORN_VERSION_TEXT = 20 };

class PELMORN_API CObjScanner {
public:
    CObjScanner(LPMAPISESSION pSession, LPCSTR pszArgs, LPCSTR pszName, LPMDB pStore);
    virtual ~CObjScanner();
    CObjScanner(const CObjScanner&) = delete;
    CObjScanner& operator=(const CObjScanner&) = delete;

    // DAT date and engine version into buffers of PELMORN_VERSION_TEXT bytes,
    // the number of signatures, the DAT version (Scan.dat's), the number of
    // extra definitions and the extra DAT files' names. S_OK, or E_FAIL when
    // Scan.dat cannot be read (the texts are then empty, the numbers 0).
    HRESULT GetVersionInfo(LPSTR pszDatDate, LPSTR pszEngineVersion, long* plViruses, int* pnDatVersion,
                           int* pnExtra, CStringList* pExtraNames);

private:
    LPMAPISESSION m_pSession;
    LPMDB m_pStore;
    CString m_strName;
};
