// The text of a directory error record: its message from the directory
// module's message table, filled with its inserts when it carries one to
// five (with none or more, the message as it stands). Any thread.
#pragma once

#include <afx.h>

struct _DAPI_EVENTA;

CString CvxDapiErrorText(const _DAPI_EVENTA* pEvent);

// The last directory failure an object keeps for its callers.
struct CvxKeptDapiError {
    DWORD dwCode = 0;
    CString strText;

    void Keep(const _DAPI_EVENTA* pEvent);
    void Clear() {
        dwCode = 0;
        strText.Empty();
    }
    // The name is the site's, or "." when there is none; FALSE when nothing is kept.
    BOOL Get(const CString& strSite, CString& strName, CString& strTextOut, DWORD& dwCodeOut) const;
};
