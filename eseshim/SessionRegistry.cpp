// The session registry, the thread map and the column lookups (see
// SessionRegistry.h).
#include "SessionRegistry.h"
#include "EseLog.h"
#include "EseShim.h"
#include "LockGuard.h"

#include <map>
#include <new>

namespace {

// Ties store activity to a CEseSession through two maps: one owns a context for each session id,
// the other points a thread inside a scan call at the context it works for. A session entry lives
// from AddSession until a removal deletes it, a thread entry only around one scan call. Each map
// has its own critical section, and InitSessionRegistry must run before either is used.
CRITICAL_SECTION g_csSessions;
CRITICAL_SECTION g_csThreadMap;
std::map<JET_SESID, CEseSession*> g_sessions;
std::map<DWORD, CEseSession*> g_threadMap;

} // namespace

JET_COLUMNID LookUpColumn(JET_SESID sesid, JET_TABLEID tableid, const char* pszName)
{
    JET_COLUMNDEF def{};
    def.cbStruct = sizeof def;
    auto pfn = RealEse<decltype(&::JetGetTableColumnInfoA)>(kEse_JetGetTableColumnInfo);
    // JET errors are negative and warnings positive, so a warning still yields the column id.
    return pfn(sesid, tableid, pszName, &def, sizeof def, JET_ColInfo) >= 0 ? def.columnid : 0;
}

void InitSessionRegistry()
{
    // Never deleted: store threads may still be inside an export while the
    // process detaches.
    InitializeCriticalSection(&g_csSessions);
    InitializeCriticalSection(&g_csThreadMap);
}

CRITICAL_SECTION* ThreadMapLock() { return &g_csThreadMap; }

CEseSession* FindSession(JET_SESID sesid)
{
    CLockGuard g(&g_csSessions);
    g.Lock();
    auto it = g_sessions.find(sesid);
    // The pointer leaves the lock with the caller and holds only until the session is removed or
    // added again.
    return it == g_sessions.end() ? nullptr : it->second;
}

HRESULT AddSession(JET_SESID sesid)
{
    auto* p = new (std::nothrow) CEseSession(sesid);
    if (!p)
        return E_OUTOFMEMORY;
    CLockGuard g(&g_csSessions);
    g.Lock();
    try {
        auto [it, added] = g_sessions.emplace(sesid, p);
        // For an id already present emplace adds nothing: the old context is deleted and its slot
        // takes the new one, so pointers to the old one end here.
        if (!added) {
            delete it->second;
            it->second = p;
        }
    } catch (...) {
        // Only emplace can throw here, and then the map has not taken p over.
        delete p;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void RemoveSession(JET_SESID sesid)
{
    CLockGuard g(&g_csSessions);
    g.Lock();
    auto it = g_sessions.find(sesid);
    if (it != g_sessions.end()) {
        delete it->second;
        g_sessions.erase(it);
    }
}

void RemoveAllSessions()
{
    CLockGuard g(&g_csSessions);
    g.Lock();
    for (auto& [id, p] : g_sessions)
        delete p;
    g_sessions.clear();
}

void RemoveIdsFromAllSessions(const CEseSession::AttachIdList* pIds)
{
    if (!pIds)
        return;
    // Held for the whole walk, so no context is deleted while its lists are changed.
    CLockGuard g(&g_csSessions);
    g.Lock();
    for (auto& [id, p] : g_sessions) {
        if (p->HasPendingIds())
            p->RemovePendingIds(pIds);
        if (p->HasCopiedIds())
            p->RemoveCopiedIds(pIds);
    }
}

size_t SessionCount()
{
    CLockGuard g(&g_csSessions);
    g.Lock();
    return g_sessions.size();
}

// Takes no lock itself: the caller holds ThreadMapLock(), as CallScanDll does, while the lookup
// and the removal lock on their own. An entry left for the same thread is overwritten.
HRESULT INT_SetThreadInterface(CEseSession* pContext, DWORD dwThreadId)
{
    try {
        g_threadMap[dwThreadId] = pContext;
    } catch (...) {
        EseTrace("### INT_SetThreadInterface> %d exception", static_cast<int>(dwThreadId));
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

CEseSession* INT_GetThreadInterface(DWORD dwThreadId)
{
    CLockGuard g(&g_csThreadMap);
    g.Lock();
    auto it = g_threadMap.find(dwThreadId);
    if (it == g_threadMap.end()) {
        EseTrace("### INT_GetThreadInterface> %d not found", static_cast<int>(dwThreadId));
        return nullptr;
    }
    return it->second;
}

HRESULT INT_RemoveThreadInterface(DWORD dwThreadId)
{
    CLockGuard g(&g_csThreadMap);
    g.Lock();
    if (!g_threadMap.erase(dwThreadId)) {
        EseTrace("### INT_RemoveThreadInterface> %d not found", static_cast<int>(dwThreadId));
        return E_FAIL;
    }
    return S_OK;
}

void ResolveMessageColumns(CEseSession* pContext, JET_TABLEID tableid)
{
    if (pContext->GetFlags() & ESF_MessageColumnsKnown)
        return;
    JET_SESID s = pContext->SessionId();
    JET_COLUMNID c[11];
    for (int i = 0; i < 11; ++i)
        c[i] = LookUpColumn(s, tableid, g_apszEseColumns[i]);
    pContext->SetMessageColumns(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    pContext->SetExtraMessageColumns(c[8], c[9], c[10]);
}

void ResolveAttachmentColumns(CEseSession* pContext, JET_TABLEID tableid)
{
    if (pContext->GetFlags() & ESF_AttachmentColumnsKnown)
        return;
    JET_SESID s = pContext->SessionId();
    JET_COLUMNID c[7];
    // The attachment names follow the eleven message names in the table: i = 0 reads entry 11, i =
    // 6 entry 17. A missing column is stored as 0.
    for (int i = 0; i < 7; ++i)
        c[i] = LookUpColumn(s, tableid, g_apszEseColumns[11 + i]);
    pContext->SetAttachmentColumns(c[0], c[1], c[2], c[3], c[4], c[5], c[6]);
}
