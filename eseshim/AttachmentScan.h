// Attachment rows of a message: the ids queued as the store writes them,
// their scans through CvxVS with the write-back of replaced data in a
// transaction of the shim's own, the work records of a blocked or infected
// message's attachments, the transport-header rewrite for alert names, and
// the mailbox name of a message without a sender. Store thread of the
// session; the id lists under the context's lock.
#pragma once

#include "EseSession.h"

#include <string>

void RecordCopiedAttachment(CEseSession* pContext, JET_TABLEID tableid, const BYTE* pValue, unsigned long cb);
void SaveAttachment(CEseSession* pContext, JET_TABLEID tableid, unsigned long cb, JET_GRBIT grbit,
                    const JET_SETINFO* psetinfo);
void ScanAttachments(CEseSession* pContext);
HRESULT ScanAttachment(CEseSession* pContext, ULONG low, ULONG high);
ULONG GetScanInMemorySize();
void CollectMessageAttachments(CEseSession* pContext, JET_TABLEID msgTable);
// true with the new value in headers when an alert name's former file name
// was found between double quotes.
bool RewriteTransportHeaders(CEseSession* pContext, const BYTE* pValue, unsigned long cb, std::string& headers);
// Replaced-file name for the kind ("1" infected, "3" blocked).
std::string GetReplaceName(const char* pszKind);
HRESULT CheckForSenderMissing(CEseSession* pContext, JET_TABLEID tableid);
