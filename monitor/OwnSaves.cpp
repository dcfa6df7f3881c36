// The worker's own saves in public folders, whose modified notifications
// are skipped once; see COwnSaves in AdviseSink.h.
#include "AdviseSink.h"

std::mutex COwnSaves::s_lock;
std::vector<std::vector<BYTE>> COwnSaves::s_ids;

void COwnSaves::Remember(ULONG cb, const BYTE* lpb)
{
    if (!cb || !lpb) return;
    std::lock_guard<std::mutex> g(s_lock);
    // The bytes are copied, so the entry does not depend on the caller's buffer. Two saves of one
    // item leave two entries, and each absorbs one notification.
    s_ids.emplace_back(lpb, lpb + cb);
}

bool COwnSaves::TakeEcho(IMAPISession* pSession, ULONG cb, const BYTE* lpb)
{
    if (!pSession || !cb || !lpb) return false;
    std::lock_guard<std::mutex> g(s_lock);
    // MAPI does the comparison because different bytes can name the same object; a failed
    // comparison counts as no match.
    for (auto it = s_ids.begin(); it != s_ids.end(); ++it) {
        ULONG ulSame = FALSE;
        if (SUCCEEDED(pSession->CompareEntryIDs(static_cast<ULONG>(it->size()), reinterpret_cast<LPENTRYID>(it->data()),
                                                cb, reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(lpb)), 0, &ulSame)) &&
            ulSame) {
            // The erase invalidates the iterator, so the loop must end here.
            s_ids.erase(it);
            return true;
        }
    }
    return false;
}

void COwnSaves::Clear()
{
    std::lock_guard<std::mutex> g(s_lock);
    s_ids.clear();
}
