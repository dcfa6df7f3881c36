// The quarantine work files on disk: writing a new header or data file
// (created exclusively, flushed before it is closed), name resolution of a
// call's work-file records with the hand-over to ".hdr", and the delayed
// sweep. Any thread; the line format is WorkFileFormat.h.
#pragma once

#include <windows.h>
#include "BodyScanApi.h"
#include "DirExists.h"
#include "WorkFileFormat.h"
#include <string>
#include <vector>


// A new file with the bytes, others denied reading; fails when it exists.
BOOL WriteNewWorkFile(const std::string& path, const void* pData, size_t cb);

HRESULT NameResolution(const std::string& hdx, const std::string& item, const char* pszSender,
                       const std::vector<std::string>& recipients, const char* pszSubject);

// Resolution of argument 8 of DavodIruzAndClean2: under the ESE shim first
// rebuilds the body's data file as the whole message (only a case whose
// header, still ".hdx", says "TYPE=MESSAGE"; an attachment's case keeps the
// attachment's bytes), then appends the call's names to each record's
// header and hands it over as ".hdr".
// Records whose names break the work-name grammar are skipped.
class CLocalScanner;
HRESULT ResolveWorkFileNames(CLocalScanner& scan, const BodyScanWorkFile* pRecords, DWORD dwCount,
                             DWORD dwMsgScanMethod);

// Renames every "*.hdx" older than "BdyScnMaxAlertDelay" minutes to ".hdr",
// a whole-message case's data filed as a message file first.
void MoveDelayedAlertHeaders();

// The body data of a whole-message case (qtn) replaced by a message file of
// that body with the header's subject, sender and recipients; a message file
// already is left as it is. A failure leaves the data as it was.
HRESULT FileBodyCaseAsMessage(const std::string& qtn, const cvxwork::HeaderValues& v);

// At the first client's start: deletes the half-written message files
// ("*.qtn.tmp") a writer that ended in the middle left in the work folder
// (dir, ending in a backslash). One still being written is open without
// sharing, so its deletion fails and it stays.
void RemoveLeftoverWorkFiles(const std::string& dir);

cvxwork::SentTime SentNowUtc();
