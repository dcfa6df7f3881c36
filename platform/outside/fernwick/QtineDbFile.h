// The quarantine database on disk: the writer the quarantine-log object keeps
// per database file, and the reader for tests and qtinedump. A DbWriter is
// not thread-safe (the object serialises its calls); readers may run in any
// process while the writer holds the file.
#pragma once
#include <windows.h>

#include <set>
#include <string>

#include "QtineDb.h"

namespace fernwick {

class DbWriter {
public:
    DbWriter() = default;
    DbWriter(const DbWriter&) = delete;
    DbWriter& operator=(const DbWriter&) = delete;
    ~DbWriter();

    // Opens or creates the file (others may read it while it is held); a file
    // of other contents is never overwritten (FWK_E_NOTDATABASE).
    HRESULT Open(const std::wstring& path);
    // Appends the item and flushes it to disk before answering. An item whose
    // ticket is stored already is not stored again: S_FALSE.
    HRESULT Append(const StoredItem& item);

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
    std::set<std::u16string> m_tickets;
};

struct DbRead {
    DWORD error = 0;  // 0, or why the file could not be read
    DbScan scan;
};

// Reads a whole database file; a missing file reads as ERROR_FILE_NOT_FOUND.
DbRead ReadDatabase(const std::wstring& path);

}  // namespace fernwick
