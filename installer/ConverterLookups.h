// What the converters of the older products share: the look-ups they make
// on the agent's MAPI session (a recipient's entry id from the address book,
// a top-level public folder's from its path), the session for a run, and
// the Server's on-demand settings as a scheduled scan. Entry ids come in MAPI buffers
// that the caller frees with MAPIFreeBuffer; outputs stay null and 0 unless
// the look-up succeeded. Nothing is traced or shown. Installer thread only.
#pragma once

#include "AVSess.h"

#include <afx.h>
#include <mapix.h>

#include <optional>

class CEventObject;
class Server;

// A path below the public folders' root ("Sales", or the root's display
// text, "\" and "Sales"); only the root's immediate subfolders are found.
BOOL GetPublicFolderEntryID(LPMAPISESSION pSession, LPCSTR pszFolderPath, ULONG* pcbEntryID, LPENTRYID* ppEntryID);
// The part of the name after its last "\" resolved as one recipient.
BOOL ResolveRecipientEntryID(LPMAPISESSION pSession, LPCSTR pszName, LPENTRYID* ppEntryID, ULONG* pcbEntryID);

// Gives the Server an agent session for a converter's run when it has none,
// and takes it back (logged off before MAPI is given back) when the scope
// ends; a session the Server already held is left alone.
class CConverterSession {
public:
    explicit CConverterSession(Server& server);
    ~CConverterSession();
    CConverterSession(const CConverterSession&) = delete;
    CConverterSession& operator=(const CConverterSession&) = delete;
    // The Server's session, or null when none could be opened.
    LPMAPISESSION Get() const;

private:
    Server& m_server;
    std::optional<AVSess> m_sess;  // only while the scope opened the session
    bool m_bOwn = false;
};

// The event gets the Server's on-demand extensions (in order), scan flags,
// action and scan type, and a scan target per entry of FolderListOD put in
// front of its list (so in reverse): type 6 for a name holding
// "Recipients\\" (a mailbox), else 3, without subfolders.
void CopyOnDemandScan(const Server& server, CEventObject& ev);
