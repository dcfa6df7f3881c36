// Quarantine extent files: CDiskQuarantineInfo, one item as a record
// (fernwick/ExtentRecord.h is the format), and CQtineExtentFiles, the
// process's one manager of the "qExt%04x" files in "QtineExt" beside the
// executable with their ".fin" acknowledgements. The manager's lock guards
// the current file; only the quarantine thread appends.
#pragma once

#include <windows.h>
#include <objidl.h>

#include "ExtentRecord.h"

#include <string>

class CDiskQuarantineInfo {
public:
    // Null texts count as empty; texts are converted with the ANSI code page.
    CDiskQuarantineInfo(LPCSTR pszTicket, LPCSTR pszVirus, LPCSTR pszFile, WORD wBlocked, LPCSTR pszExtra,
                        LPCSTR pszSenders, LPCSTR pszRecipients);
    virtual ~CDiskQuarantineInfo();
    CDiskQuarantineInfo(const CDiskQuarantineInfo&) = delete;
    CDiskQuarantineInfo& operator=(const CDiskQuarantineInfo&) = delete;

    void SetData(IStream* pStream);
    // Appends the record to the current extent file: 0, or a Win32 error when
    // no extent file could be written (nothing is then handed over).
    DWORD WriteToExtent();

    ULONG TextUnits() const { return static_cast<ULONG>(fernwick::ExtentTextUnits(m_item)); }
    const fernwick::QuarantineItem& Item() const { return m_item; }
    // The record's bytes with the stream's data (a short stream padded with
    // zero bytes to the length it announced).
    bool Encode(std::string& bytes);

    WCHAR m_szExtentFile[MAX_PATH] = {};
    DWORD m_dwRecordOffset = 0;
    DWORD m_dwDataLength = 0;

private:
    fernwick::QuarantineItem m_item;
    IStream* m_pStream = nullptr;
};

class CQtineExtentFiles {
public:
    static CQtineExtentFiles& Instance();

    void GetCurrentFile(char* pszName);  // MAX_PATH characters
    void NewExtentFile(char* pszName);   // empty when no file could be made
    DWORD AppendRecord(CDiskQuarantineInfo& record);
    void DeleteIfFinished(const char* pszExtentFile);
    // The folder the extent files go into ("QtineExt" beside the executable,
    // else the executable's folder), ending in '\'.
    std::string Folder();

    static constexpr DWORD kMaxFileBytes = 1000000;
    static constexpr DWORD kNames = 20000;

private:
    CQtineExtentFiles();
    void Sweep(const std::string& folder);

    CRITICAL_SECTION m_lock;
    DWORD m_dwBytes = 0;
    char m_szCurrent[MAX_PATH] = {};
    BOOL m_bHaveCurrent = FALSE;
    DWORD m_dwLastSweep;  // tick count
};
