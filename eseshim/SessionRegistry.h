// The session registry (ESE session id -> CEseSession, owning) under the
// session lock, the thread map (thread id -> the context being scanned, not
// owning) under its own lock, and the column lookups of the message and
// attachment tables. Both locks live for the process. Any store thread.
#pragma once

#include "EseSession.h"

// Made once when the shim loads into the store.
void InitSessionRegistry();

CEseSession* FindSession(JET_SESID sesid);
HRESULT AddSession(JET_SESID sesid);
void RemoveSession(JET_SESID sesid);
void RemoveAllSessions();
void RemoveIdsFromAllSessions(const CEseSession::AttachIdList* pIds);
size_t SessionCount();

// Thread map. The caller of a scan DLL enters its thread before the call and
// removes it afterwards.
HRESULT INT_SetThreadInterface(CEseSession* pContext, DWORD dwThreadId);
CEseSession* INT_GetThreadInterface(DWORD dwThreadId);
HRESULT INT_RemoveThreadInterface(DWORD dwThreadId);
CRITICAL_SECTION* ThreadMapLock();

// Column ids through the real library (never through the shim's exports).
JET_COLUMNID LookUpColumn(JET_SESID sesid, JET_TABLEID tableid, const char* pszName);  // 0 when missing
void ResolveMessageColumns(CEseSession* pContext, JET_TABLEID tableid);
void ResolveAttachmentColumns(CEseSession* pContext, JET_TABLEID tableid);
