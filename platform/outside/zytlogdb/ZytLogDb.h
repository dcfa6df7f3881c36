// ZytLogDB.dll: the log database behind the trace library's database
// destination (the one `CreateADBLoggerA` makes). Each record becomes one
// line of the log's file, in the log service's text form (LogRecord.h).
// Callers load it by name and look the functions up (types below), so a
// machine without it only loses the records. Any thread of any process may
// write; writes of one record never mix.
#pragma once
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZYTLOGDB_RECORD {
    DWORD cbSize;             // sizeof(ZYTLOGDB_RECORD)
    LONG kind;                // 1 application log, 16 trace
    double time;              // local time as an OLE automation date
    const char* firstName;    // the log context's two names
    const char* secondName;
    const char* computer;
    const char* source;       // the destination's target name
    const char* file;         // trace: source file, extra text, line, text, thread
    const char* extra;
    DWORD line;
    const char* text;         // also the application log's message text
    DWORD thread;
    const char* data;         // application log: data text and message class
    LONG messageClass;
} ZYTLOGDB_RECORD;

typedef struct ZYTLOGDB* HZYTLOGDB;

// Test hook: released once per record written, when a test created it.
#define ZYTLOGDB_RECORD_SEMAPHORE "Local\\ZytLogDbRecord"

// The machine-wide lock over appends: a shared section whose first 32-bit
// word is the id of the process appending now, 0 when none.
#define ZYTLOGDB_WRITE_LOCK "Global\\ZytLogDbWriteLock"

// Opens the log of a name (empty or null: "Application"); names are plain
// file names (letters, digits, blank, '.', '_', '-'), else null with
// ERROR_INVALID_NAME. The log lives in "%SystemRoot%\ZytLog" until
// ZytLogDbSetFolderA names another folder (the configured log path).
HZYTLOGDB WINAPI ZytLogDbOpenA(const char* name);
// Moves later records to "<folder>\<name>.log" (the folder is created when
// missing). FALSE with the error for an empty folder or one that cannot be made.
BOOL WINAPI ZytLogDbSetFolderA(HZYTLOGDB log, const char* folder);
// Appends one record: 0 or a Win32 error (ERROR_INVALID_PARAMETER for a
// wrong size or a kind other than 1 and 16).
DWORD WINAPI ZytLogDbWrite(HZYTLOGDB log, const ZYTLOGDB_RECORD* record);
// The file the log writes to (for readers); length without terminator.
DWORD WINAPI ZytLogDbGetFileA(HZYTLOGDB log, char* path, DWORD cch);
void WINAPI ZytLogDbClose(HZYTLOGDB log);

typedef HZYTLOGDB(WINAPI* PFN_ZytLogDbOpenA)(const char*);
typedef BOOL(WINAPI* PFN_ZytLogDbSetFolderA)(HZYTLOGDB, const char*);
typedef DWORD(WINAPI* PFN_ZytLogDbWrite)(HZYTLOGDB, const ZYTLOGDB_RECORD*);
typedef DWORD(WINAPI* PFN_ZytLogDbGetFileA)(HZYTLOGDB, char*, DWORD);
typedef void(WINAPI* PFN_ZytLogDbClose)(HZYTLOGDB);

#ifdef __cplusplus
}
#endif
