// The worker's marks of what it scanned, per mailbox: the entry ids of the
// messages whose scan finished, kept in a file per mailbox under the worker's
// folder ("TendoMarks\"), appended one line per message after its scan, so a
// killed worker's successor finds them. The catch-up at start and after the
// store came back queues the Inbox messages not in the mark. Any thread.
#pragma once

#include <afx.h>
#include <mapix.h>

#include <string>
#include <unordered_set>
#include <vector>

class CAdviseSink;

namespace listenmarks {

// Entry ids as the mark keeps them: upper-case hex.
inline std::string IdText(ULONG cb, const BYTE* lpb)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(cb * 2);
    for (ULONG i = 0; i < cb; ++i) {
        s += kHex[lpb[i] >> 4];
        s += kHex[lpb[i] & 15];
    }
    return s;
}
// The mailbox's mark file.
CString MarkFile(const CString& strMailboxDN);
// One scanned message added to the mailbox's mark.
void Scanned(const CString& strMailboxDN, ULONG cb, const BYTE* lpb);
// The mailbox's mark; false when it has none (the worker never finished a
// scan of it).
bool Load(const CString& strMailboxDN, std::unordered_set<std::string>& ids);
// The mark rewritten to hold only these ids (the ones still in the Inbox).
void Rewrite(const CString& strMailboxDN, const std::vector<std::string>& ids);

// Without a mark the catch-up takes this many of the Inbox's last messages.
inline constexpr size_t kWindowWithoutMark = 1000;

// Which of the Inbox's rows (entry ids in the table's order, the oldest
// first) the catch-up queues: those not in the mark, or, with none, the last
// kWindowWithoutMark.
std::vector<size_t> ToCatchUp(const std::vector<std::string>& rows, const std::unordered_set<std::string>* pMark);

// The catch-up of one mailbox sink: its Inbox's messages that the mark does
// not hold queued through the notification path. The number queued, or a
// failure (the store is away): then it is due again.
HRESULT CatchUp(CAdviseSink* pSink);

}  // namespace listenmarks
