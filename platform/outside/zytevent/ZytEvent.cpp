// zytevent.dll: records each alert it is sent (see ZytEvent.h). Appends are
// serialised across processes by the mutex "Global\ZytEventRecord".
#include "ZytEvent.h"
#include <cstdio>
#include <string>

namespace {

void Put(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

} // namespace

extern "C" DWORD WINAPI EVENT_SendZYTMessage(DWORD productCode, DWORD alertId, void* eventRecord, void* detailsRecord,
                                             void* sourceRecord)
{
    if (!eventRecord || !detailsRecord || !sourceRecord) return ERROR_INVALID_PARAMETER;
    std::vector<uint8_t> entry{'Z', 'Y', 'T', 'E'};
    Put(entry, productCode);
    Put(entry, alertId);
    Put(entry, 16 + kZytEventRecordSize + kZytDetailsRecordSize + kZytSourceRecordSize);
    auto add = [&](const void* p, DWORD n) {
        const auto* b = static_cast<const uint8_t*>(p);
        entry.insert(entry.end(), b, b + n);
    };
    add(eventRecord, kZytEventRecordSize);
    add(detailsRecord, kZytDetailsRecordSize);
    add(sourceRecord, kZytSourceRecordSize);

    HANDLE m = CreateMutexA(nullptr, FALSE, "Global\\ZytEventRecord");
    if (!m) return GetLastError();
    DWORD w = WaitForSingleObject(m, 30000);   // bounded: holders append one entry
    if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) {
        CloseHandle(m);
        return ERROR_TIMEOUT;
    }
    DWORD err = 0;
    HANDLE f = CreateFileA(ZytEventRecordFile().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) err = GetLastError();
    else {
        DWORD written = 0;
        if (!WriteFile(f, entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr)) err = GetLastError();
        else if (written != entry.size()) err = ERROR_WRITE_FAULT;
        CloseHandle(f);
    }
    ReleaseMutex(m);
    CloseHandle(m);
    return err;
}

// The message text of an alert: the stand-in has no catalogue, so it names
// the product code and the alert id.
extern "C" DWORD WINAPI EVENT_QueryMessageText(DWORD productCode, DWORD alertId, void*, void*, void*, char* text,
                                               DWORD cchText)
{
    if (!text || cchText == 0) return ERROR_INVALID_PARAMETER;
    std::snprintf(text, cchText, "Alarion alert %lu of product %lu", static_cast<unsigned long>(alertId),
                  static_cast<unsigned long>(productCode));
    return 0;
}

// Filling the records from the catalogue: nothing to fill in the stand-in.
extern "C" DWORD WINAPI EVENT_PopulateEventStructures(DWORD, DWORD, void* eventRecord, void* detailsRecord,
                                                      void* sourceRecord)
{
    return eventRecord && detailsRecord && sourceRecord ? 0 : ERROR_INVALID_PARAMETER;
}
