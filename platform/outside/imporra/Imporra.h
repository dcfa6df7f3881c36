// The outside configuration-import DLL Imporra.dll: ImportConfig writes a
// configuration text file into a server's configuration object in the
// directory and reports through an ImportResult. Both sides are built by one
// compiler, so the record crosses the DLL boundary as it is. Any thread, one
// call at a time.
#pragma once

#include <afx.h>

// What ImportConfig reports. The caller creates it with both texts empty.
struct ImportResult {
    DWORD dwErrorKind = 0;  // IMPORRA_KIND_...: which message explains a failure
    CString strFirst;       // inserts of that message
    CString strSecond;
    DWORD dwAttMethod = 0;  // the imported on-access methods (1 store interface, 2 ESE shim, 3 MAPI)
    DWORD dwMsgMethod = 0;
};

enum : DWORD {
    IMPORRA_KIND_OTHER = 1,     // first: the key (and its line) or empty; the caller adds the code
    IMPORRA_KIND_VALUE = 2,     // first: the key and its line; second: the accepted values
    IMPORRA_KIND_DATETIME = 3,  // first: the key and its line
    IMPORRA_KIND_SERVER = 4,    // first: the server; second: the failing code
    IMPORRA_KIND_FILE = 5,      // the file cannot be read
    IMPORRA_KIND_METHODS = 6,   // second: the key's line and the methods that go together
};

// The export's name and type (looked up by the caller with GetProcAddress).
#define IMPORRA_EXPORT "ImportConfig"
typedef HRESULT (*PFN_IMPORTCONFIG)(const char* pszServer, const char* pszFile, int nReserved,
                                    const char* pszReserved, ImportResult* pResult);

extern "C" __declspec(dllexport) HRESULT ImportConfig(const char* pszServer, const char* pszFile, int nReserved,
                                                      const char* pszReserved, ImportResult* pResult);
