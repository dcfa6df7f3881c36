// The quarantine database file: writer and reader (see QtineDbFile.h).
#include "QtineDbFile.h"

#include <vector>

#include "Fernwick.h"

namespace fernwick {

namespace {

// Reads from the current file position, so it expects a freshly opened handle. The error is set
// only when the result is false.
bool ReadAll(HANDLE file, std::vector<std::uint8_t>& out, DWORD& error)
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        error = GetLastError();
        return false;
    }
    // The limit of 2 GiB less one byte also lets every remaining size fit the DWORD that ReadFile
    // takes.
    if (size.QuadPart > 0x7FFFFFFF) {
        error = ERROR_FILE_TOO_LARGE;
        return false;
    }
    out.resize(std::size_t(size.QuadPart));
    std::size_t done = 0;
    while (done < out.size()) {
        DWORD got = 0;
        if (!ReadFile(file, out.data() + done, DWORD(out.size() - done), &got, nullptr)) {
            error = GetLastError();
            return false;
        }
        // Success with no bytes means the end of the file came earlier than the measured size; the
        // resize below then drops the unread tail.
        if (got == 0) break;
        done += got;
    }
    out.resize(done);
    return true;
}

bool WriteAll(HANDLE file, const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD put = 0;
        // A write may take only part of the bytes, so the loop goes on from there. No progress
        // counts as failure, as the loop would otherwise never end.
        if (!WriteFile(file, bytes.data() + done, DWORD(bytes.size() - done), &put, nullptr) || put == 0) return false;
        done += put;
    }
    return true;
}

}  // namespace

DbWriter::~DbWriter()
{
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
}

// The handle and the tickets are replaced only after every check has passed, so a failed call
// leaves the writer as it was.
HRESULT DbWriter::Open(const std::wstring& path)
{
    // Only one writer at a time: a second Fernwick process (one starting while
    // another ends) waits here for the first to let go, within bounds.
    HANDLE file = INVALID_HANDLE_VALUE;
    // A hundred tries 100 ms apart make about ten seconds. Only a sharing violation is worth
    // waiting for; other errors end the loop at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) break;
        Sleep(100);
    }
    if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    std::vector<std::uint8_t> bytes;
    DWORD error = 0;
    if (!ReadAll(file, bytes, error)) {
        CloseHandle(file);
        return HRESULT_FROM_WIN32(error);
    }
    DbScan scan = ScanDb(bytes);
    if (!scan.headerOk) {
        CloseHandle(file);
        return FWK_E_NOTDATABASE;
    }
    // A file just created is empty, which the scan accepts, so the header must be written before
    // the first record.
    if (bytes.empty() && !WriteAll(file, DbFileHeader())) {
        error = GetLastError();
        CloseHandle(file);
        return HRESULT_FROM_WIN32(error);
    }
    // Only whole records supply tickets, so an item whose record was cut short can be added again.
    m_tickets.clear();
    for (const StoredItem& s : scan.items)
        if (!s.item.ticket.empty()) m_tickets.insert(s.item.ticket);
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
    m_file = file;
    return S_OK;
}

HRESULT DbWriter::Append(const StoredItem& item)
{
    if (m_file == INVALID_HANDLE_VALUE) return E_UNEXPECTED;
    // Items without a ticket cannot be told apart, so they are stored each time.
    if (!item.item.ticket.empty() && m_tickets.count(item.item.ticket)) return S_FALSE;
    auto record = EncodeDbRecord(item);
    if (!record) return E_INVALIDARG;
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(m_file, zero, nullptr, FILE_END)) return HRESULT_FROM_WIN32(GetLastError());
    // A write cut short leaves bytes the scan skips; the item is not reported stored.
    if (!WriteAll(m_file, *record) || !FlushFileBuffers(m_file)) return HRESULT_FROM_WIN32(GetLastError());
    // Remembered only after the flush; otherwise a retry after a failed write would be answered as
    // already stored.
    if (!item.item.ticket.empty()) m_tickets.insert(item.item.ticket);
    return S_OK;
}

DbRead ReadDatabase(const std::wstring& path)
{
    DbRead r;
    // Sharing write access is required here, because the writer's handle has it and the open would
    // otherwise fail with a sharing violation.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        r.error = GetLastError();
        return r;
    }
    std::vector<std::uint8_t> bytes;
    // After a failed read the scan keeps its defaults, with headerOk false, so callers test the
    // error first.
    if (ReadAll(file, bytes, r.error)) r.scan = ScanDb(bytes);
    CloseHandle(file);
    return r;
}

}  // namespace fernwick
