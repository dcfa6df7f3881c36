// Imporra.dll (see Imporra.h): the server's configuration is loaded from the
// directory, the file is applied to it by the shared configuration object's
// own import (which takes a file only when every key passes, so a refused
// file changes nothing), and the whole configuration is saved back.
#include "Imporra.h"

#include "ConfigObject.h"
#include "PropTags.h"

namespace {

CString KeyAndLine(const CVX_IMPORT_ERROR& err) {
    CString s = err.strKey;
    if (err.ulLine) {
        CString line;
        line.Format(" (line %lu)", err.ulLine);
        s += line;
    }
    return s;
}

void Explain(const CVX_IMPORT_ERROR& err, ImportResult& r) {
    switch (err.ulKind) {
    case CVX_IMPORT_ERROR::kindValue:
        r.dwErrorKind = IMPORRA_KIND_VALUE;
        r.strFirst = KeyAndLine(err);
        r.strSecond = err.strAccepted;
        break;
    case CVX_IMPORT_ERROR::kindDateTime:
        r.dwErrorKind = IMPORRA_KIND_DATETIME;
        r.strFirst = KeyAndLine(err);
        break;
    case CVX_IMPORT_ERROR::kindMethods:
        r.dwErrorKind = IMPORRA_KIND_METHODS;
        r.strSecond = KeyAndLine(err) + ": " + err.strAccepted;
        break;
    default:
        r.dwErrorKind = IMPORRA_KIND_OTHER;
        r.strFirst = KeyAndLine(err);
        break;
    }
}

HRESULT ServerFailure(ImportResult& r, const char* pszServer, HRESULT hr) {
    r.dwErrorKind = IMPORRA_KIND_SERVER;
    r.strFirst = pszServer;
    r.strSecond.Format("%#lx", static_cast<unsigned long>(hr));
    return FAILED(hr) ? hr : E_FAIL;
}

}  // namespace

extern "C" HRESULT ImportConfig(const char* pszServer, const char* pszFile, int, const char*, ImportResult* pResult) {
    if (!pResult) return E_POINTER;
    ImportResult& r = *pResult;
    try {
        if (!pszServer || !pszFile) {
            r.dwErrorKind = IMPORRA_KIND_OTHER;
            return E_INVALIDARG;
        }
        HANDLE h = ::CreateFileA(pszFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            r.dwErrorKind = IMPORRA_KIND_FILE;
            return HRESULT_FROM_WIN32(::GetLastError());
        }
        ::CloseHandle(h);

        CConfigObject cfg;
        cfg.m_strServerName = pszServer;
        HRESULT hr = cfg.DoLoadReally();
        // Without the stored configuration the file would be laid over defaults.
        if (FAILED(hr) || cfg.HasDapiError()) return ServerFailure(r, pszServer, hr);
        CVX_IMPORT_ERROR err;
        hr = cfg.ImportFromIni(pszFile, 0, err);
        if (FAILED(hr)) {
            Explain(err, r);
            return hr;
        }
        hr = cfg.SaveConfig();
        if (FAILED(hr)) return ServerFailure(r, pszServer, hr);
        ULONG att = 0, msg = 0;
        cfg.GetProperty(PR_OA_ATT_SCANOPT, &att);
        cfg.GetProperty(PR_OA_MSG_SCANOPT, &msg);
        r.dwAttMethod = att;
        r.dwMsgMethod = msg;
        return S_OK;
    } catch (...) {
        r.dwErrorKind = IMPORRA_KIND_OTHER;
        return E_FAIL;
    }
}
