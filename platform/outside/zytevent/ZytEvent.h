// zytevent.dll: the alert product's event DLL, as the logging front end
// calls it (by name, from the folder in "szInstallDir"), and the file where
// this stand-in records every alert it is sent, so tests can read them.
#pragma once
#include <windows.h>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Sizes of the three records the caller zeroes and passes.
enum : DWORD { kZytEventRecordSize = 2040, kZytDetailsRecordSize = 4936, kZytSourceRecordSize = 524 };

extern "C" {
typedef DWORD(WINAPI* PFN_EVENT_SendZYTMessage)(DWORD productCode, DWORD alertId, void* eventRecord,
                                                void* detailsRecord, void* sourceRecord);
typedef DWORD(WINAPI* PFN_EVENT_QueryMessageText)(DWORD productCode, DWORD alertId, void* eventRecord,
                                                  void* detailsRecord, void* sourceRecord, char* text, DWORD cchText);
typedef DWORD(WINAPI* PFN_EVENT_PopulateEventStructures)(DWORD productCode, DWORD alertId, void* eventRecord,
                                                         void* detailsRecord, void* sourceRecord);
}

// The record file: "%SystemRoot%\zytevent.rec". Each sent alert appends
//   "ZYTE", 32-bit product code, 32-bit alert id, 32-bit entry size (16 + the
//   three records), then the event, details and source records as sent.
struct ZytEventEntry {
    uint32_t productCode = 0;
    uint32_t alertId = 0;
    std::vector<uint8_t> eventRecord, detailsRecord, sourceRecord;
};

// The entries of a record file's bytes; stops at the first entry that does
// not hold together (a file cut short by a crash keeps its whole entries).
std::vector<ZytEventEntry> ParseZytEventFile(std::span<const uint8_t> bytes);

// For tests (library zyteventfile): the record file's path, its entries
// (none when there is no file), and installing the DLL for the logging
// front end: "szInstallDir" = the folder holding zytevent.dll (the calling
// program's folder when empty). 0 or the registry's error.
std::string ZytEventRecordFile();
std::vector<ZytEventEntry> ReadZytEventRecords();
LONG InstallZytEvent(const std::string& folder = {});
