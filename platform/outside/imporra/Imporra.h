// The outside configuration-import DLL Imporra.dll: ImportConfig writes a
// configuration text file into a server's configuration object in the
// directory and reports through an ImportResult, working on the configuration
// the caller offers (IImporraConfig). Both sides are built by one compiler,
// so the record and the interface cross the DLL boundary as they are. Any
// thread, one call at a time.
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

// Why the configuration refused a file: an IMPORRA_KIND_ (VALUE, DATETIME,
// METHODS; OTHER for the rest), the key, its line in the file (1 the first;
// 0 not in the file) and the values that would have been accepted.
struct ImporraRefusal {
    DWORD dwKind = 0;
    CString strKey;
    ULONG ulLine = 0;
    CString strAccepted;
};

// The server's configuration as the import works on it, offered by the
// caller, which holds the configuration model: the DLL loads it, lays the
// file over it and saves it, and reads the imported methods back.
class IImporraConfig {
public:
    // The server's stored configuration; a failure, also when the directory
    // answered with an error (the file would then be laid over defaults).
    virtual HRESULT Load(const char* pszServer) = 0;
    // The file laid over it, only when every key passes; a failure fills *pRefusal.
    virtual HRESULT ImportFile(const char* pszFile, ImporraRefusal* pRefusal) = 0;
    virtual HRESULT Save() = 0;
    // The on-access methods (1 store interface, 2 ESE shim, 3 MAPI).
    virtual void GetMethods(DWORD* pdwAttMethod, DWORD* pdwMsgMethod) = 0;

protected:
    ~IImporraConfig() = default;
};

// The exports' names and types (looked up by the caller with GetProcAddress).
// The configuration is given once, before the imports that work on it.
#define IMPORRA_EXPORT "ImportConfig"
#define IMPORRA_SET_CONFIG_EXPORT "ImporraSetConfig"
typedef void (*PFN_IMPORRASETCONFIG)(IImporraConfig* pConfig);
typedef HRESULT (*PFN_IMPORTCONFIG)(const char* pszServer, const char* pszFile, int nReserved,
                                    const char* pszReserved, ImportResult* pResult);

extern "C" __declspec(dllexport) void ImporraSetConfig(IImporraConfig* pConfig);
extern "C" __declspec(dllexport) HRESULT ImportConfig(const char* pszServer, const char* pszFile, int nReserved,
                                                      const char* pszReserved, ImportResult* pResult);
