// Imporra.dll (see Imporra.h): the server's configuration is loaded through
// the caller's configuration, the file is applied to it by that
// configuration's own import (which takes a file only when every key passes,
// so a refused file changes nothing), and the whole configuration is saved
// back.
#include "Imporra.h"

namespace {

// Runs one import as a fixed sequence on the configuration object held here: check the arguments
// and the file, then Load, ImportFile, Save and GetMethods. ImporraSetConfig must have stored the
// pointer first, or ImportConfig ends with E_UNEXPECTED. Each step that fails ends the sequence,
// with its kind and texts in the ImportResult and its code as the return value.
IImporraConfig* g_pConfig = nullptr;

CString KeyAndLine(const ImporraRefusal& err) {
    CString s = err.strKey;
    if (err.ulLine) {
        CString line;
        line.Format(" (line %lu)", err.ulLine);
        s += line;
    }
    return s;
}

// Texts a kind does not use are left untouched, so they rely on the caller having passed them
// empty.
void Explain(const ImporraRefusal& err, ImportResult& r) {
    switch (err.dwKind) {
    case IMPORRA_KIND_VALUE:
        r.dwErrorKind = IMPORRA_KIND_VALUE;
        r.strFirst = KeyAndLine(err);
        r.strSecond = err.strAccepted;
        break;
    case IMPORRA_KIND_DATETIME:
        r.dwErrorKind = IMPORRA_KIND_DATETIME;
        r.strFirst = KeyAndLine(err);
        break;
    case IMPORRA_KIND_METHODS:
        r.dwErrorKind = IMPORRA_KIND_METHODS;
        r.strSecond = KeyAndLine(err) + ": " + err.strAccepted;
        break;
    default:
        r.dwErrorKind = IMPORRA_KIND_OTHER;
        r.strFirst = KeyAndLine(err);
        break;
    }
}

// A code that is not a failure becomes E_FAIL, so this path cannot return success.
HRESULT ServerFailure(ImportResult& r, const char* pszServer, HRESULT hr) {
    r.dwErrorKind = IMPORRA_KIND_SERVER;
    r.strFirst = pszServer;
    r.strSecond.Format("%#lx", static_cast<unsigned long>(hr));
    return FAILED(hr) ? hr : E_FAIL;
}

}  // namespace

extern "C" void ImporraSetConfig(IImporraConfig* pConfig) { g_pConfig = pConfig; }

extern "C" HRESULT ImportConfig(const char* pszServer, const char* pszFile, int, const char*, ImportResult* pResult) {
    if (!pResult) return E_POINTER;
    ImportResult& r = *pResult;
    try {
        if (!pszServer || !pszFile) {
            r.dwErrorKind = IMPORRA_KIND_OTHER;
            return E_INVALIDARG;
        }
        // Only a probe: an unreadable file is reported as such before the configuration is loaded.
        // ImportFile gets the path, not this handle.
        HANDLE h = ::CreateFileA(pszFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            r.dwErrorKind = IMPORRA_KIND_FILE;
            return HRESULT_FROM_WIN32(::GetLastError());
        }
        ::CloseHandle(h);

        if (!g_pConfig) {
            r.dwErrorKind = IMPORRA_KIND_OTHER;
            return E_UNEXPECTED;
        }
        HRESULT hr = g_pConfig->Load(pszServer);
        if (FAILED(hr)) return ServerFailure(r, pszServer, hr);
        // If ImportFile fails without filling this, kind 0 falls to Explain's default: OTHER with
        // an empty first text.
        ImporraRefusal err;
        hr = g_pConfig->ImportFile(pszFile, &err);
        if (FAILED(hr)) {
            Explain(err, r);
            return hr;
        }
        hr = g_pConfig->Save();
        if (FAILED(hr)) return ServerFailure(r, pszServer, hr);
        g_pConfig->GetMethods(&r.dwAttMethod, &r.dwMsgMethod);
        return S_OK;
    } catch (...) {
        // CString work can throw, and no exception may leave through the C interface.
        r.dwErrorKind = IMPORRA_KIND_OTHER;
        return E_FAIL;
    }
}
