// Message text of a directory error record (see DapiError.h).
#include "DapiError.h"

#include <dapi.h>

// Builds the readable text of a directory error in two passes, first fetching the raw message and
// then filling in its inserts, and keeps the last such failure with its code for later callers.
CString CvxDapiErrorText(const _DAPI_EVENTA* e) {
    CString text;
    LPSTR raw = nullptr;
    if (!e || !FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                              e->hinstDAPI, e->dwDAPIError, 0x0400, reinterpret_cast<LPSTR>(&raw), 0, nullptr) ||
        !raw)
        return text;
    text = raw;
    if (e->unSubst >= 1 && e->unSubst <= 5) {
        // A null insert becomes an empty string, so the message never formats a null pointer;
        // unused slots stay zero.
        DWORD_PTR args[5] = {};
        for (UINT i = 0; i < e->unSubst; ++i)
            args[i] = reinterpret_cast<DWORD_PTR>(e->rgpszSubst[i] ? e->rgpszSubst[i] : "");
        LPSTR filled = nullptr;
        // If this pass fails, text still holds the unfilled message.
        if (FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                           raw, 0, 0, reinterpret_cast<LPSTR>(&filled), 0, reinterpret_cast<va_list*>(args)) &&
            filled)
            text = filled;
        if (filled) LocalFree(filled);
    }
    LocalFree(raw);
    return text;
}

void CvxKeptDapiError::Keep(const _DAPI_EVENTA* e) {
    if (!e) return;
    // Get takes code 0 as nothing kept, so a record without a code is stored as E_FAIL.
    dwCode = e->dwDAPIError ? e->dwDAPIError : static_cast<DWORD>(E_FAIL);
    strText = CvxDapiErrorText(e);
}

BOOL CvxKeptDapiError::Get(const CString& strSite, CString& strName, CString& strTextOut, DWORD& dwCodeOut) const {
    if (!dwCode) return FALSE;
    strName = strSite.IsEmpty() ? CString(".") : strSite;
    strTextOut = strText;
    dwCodeOut = dwCode;
    return TRUE;
}
