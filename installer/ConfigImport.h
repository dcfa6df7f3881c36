// The import of a configuration text file into the server's configuration at
// set-up: the file's mailboxes, public folders, administrators and trusted
// senders are named only, so each name is resolved to a record with a real
// entry id through the server's public store and the address book. A name
// that cannot be resolved is traced and skipped; the rest of the file is
// imported. Installer thread only.
#pragma once

#include <afx.h>
#include <mapix.h>

class AVSess;
class CConfigObject;

// What a failed import found.
struct CVX_IMPORT_DETAILS {
    LONG nReason = 0;        // the file reader's kind, or kReasonMethod
    CString strFirst;        // the key the reader refused
    CString strSecond;       // what it would have accepted
    ULONG ulAttMethod = 0;   // on success: the attachment scanning method
    ULONG ulMsgMethod = 0;   // on success: the message scanning method
    enum { kReasonMethod = 5 };
};

// With pConfig null the server's configuration is loaded, filled and saved;
// with one given, only that object is filled.
HRESULT ImportConfigFile(LPCSTR pszServer, AVSess* pAVSess, LPMAPISESSION pSession, LPCSTR pszFile,
                         CConfigObject* pConfig, LPCSTR pszShare, CVX_IMPORT_DETAILS* pDetails);
// Adds a resolved record per name of the list (CScanObject) to the
// configuration's on-demand scan list; the list is left as it was.
HRESULT ResolveStoreList(LPCSTR pszServer, AVSess* pAVSess, LPMAPISESSION pSession, CConfigObject* pConfig,
                         CObList& names);
HRESULT ODS_SetAdministrator(LPCSTR pszServer, AVSess* pAVSess, LPMAPISESSION pSession, CConfigObject* pConfig,
                             LPCSTR pszDisplayName);
HRESULT ODS_SetTrustedSender(LPCSTR pszServer, AVSess* pAVSess, LPMAPISESSION pSession, CConfigObject* pConfig,
                             LPCSTR pszDisplayName);
