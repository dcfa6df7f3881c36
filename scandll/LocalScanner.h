// CLocalScanner: one item of one DavodIruzAndClean2 call: the scan through
// the engine over a memory stream (CHeapStream, VStreamHeap), what the
// engine reported, the blocking rules and infection actions with their alert
// texts (CAttScanner), and the case's work files. Lives on the caller's
// thread for one call; shares only the process's CGScanner.
#pragma once

#include <windows.h>
#include <objidl.h>
#include "BodyScanApi.h"
#include "HeapStream.h"
#include "Scanner.h"
#include <string>
#include <vector>

// The object the engine reads through its virtual-object requests.
class VStream {
public:
    virtual ~VStream() = default;
};

class VStreamHeap : public VStream {
public:
    VStreamHeap(const char* pszName, IStream* pStream);
    ~VStreamHeap() override;
    void Request(AVObjectRequest* r);
    // The engine's writes committed to the stream (S_OK when none were made).
    HRESULT Commit();

private:
    std::string m_strName;
    IStream* m_pStream;
    ULONGLONG m_pos = 0;
    BOOL m_bModified = FALSE;
    BOOL m_bReadOnly = FALSE;
};

// The caller's item name in the ANSI code page, whole up to the longest
// file name an alert record keeps (cut before its extension beyond that).
std::string ItemNameFromWide(const WCHAR* pwszName);

// The token values of one alert text.
class CAttScanner {
public:
    std::string m_strText, m_strVirus, m_strQtine, m_strAttName, m_strTicket, m_strReason;
    int ExpandTokensInBlurb();
    int GetAndExpandFirstToken(std::string& rest, std::string& piece);
    void ExpandToken(std::string& token);
};

class CLocalScanner {
public:
    CLocalScanner(CGScanner* pScanner, const char* pszItem, const char* pszSubject, const char* pszSender,
                  const char** ppszRecipients, DWORD dwCount, IMessage* pSource, DavodIruzSupport* pSupport);

    static DWORD WINAPI StaticCallBack(void* pUser, WORD wMessage, WORD wWord, DWORD_PTR dwValue);
    DWORD CallBack(WORD wMessage, WORD wWord, DWORD_PTR dwValue);

    void CopyOptions();
    bool IsPgp();
    BOOL DisinfectFile();
    // The cleaned data over the item, renamed as cleaned, and its header;
    // false, with no header, when the data did not all reach the item.
    bool OverwriteStream(IStream* pStream);
    bool IsInfected();
    int DealWithInfection();
    BOOL ReplaceAttachWithBlock(UINT nTextId, const std::string& reason, bool bFile = true);
    // Replaces the item by `replacement` before writing the case's files.
    BOOL QuarantineAttachment(const std::string& virus, const std::string& ticket, const char* pszReason,
                              const std::string& reasonText, const std::string& replacement);
    BOOL WriteHeader(const std::string& virus, const std::string& ticket, const char* pszAction, const char* pszReason);
    HRESULT QuarantineToMSGFile(const std::string& path, BOOL bQuarantineCopy, const BodyScanWorkFile* pRecords,
                                DWORD dwCount);
    HRESULT QuarantineESE(const std::string& qtn, const BodyScanWorkFile* pRecords, DWORD dwCount);
    std::string BuildAlertText(UINT nTextId, const std::string& ticket, const std::string& virus,
                               const std::string& reason);

    // Outcome of the last scan.
    struct Outcome {
        char szVirus[360];
        DWORD dwFileInfected, dwFileAltered, dwObjectInfected, dwCallerDenied, dwMacrosFound, dwMacrosDeleted,
            dwEncrypted;
    } m_outcome{};
    DWORD m_dwEventId = 0;
    UINT m_nVirusTextId = 13;  // the alert text of an infection (1 for an attachment)
    DWORD m_dwOptions[8] = {1, 1, 1, 1, 0, 0, 1, 1};  // Heur Macro Zips Lite FAM DAM MAPP Jokes
    std::string m_strItem;
    // The item is one attachment (the store's scan DLL): without a source
    // message its case is its own bytes, named after it.
    bool m_bAttachment = false;
    const char* m_pszSubject;
    const char* m_pszSender;
    std::vector<std::string> m_recipients;
    IMessage* m_pSource;
    const std::vector<BYTE>* m_pItemCopy = nullptr;  // the item as it was before a replacement
    DavodIruzSupport* m_pSupport;
    CGScanner* m_pScanner;

private:
    CHeapStream* Dump();
    bool Replace(const std::string& name);  // false when the caller refused it
    std::string WorkName(const char* pszPrefix, const std::string& ticket);  // "<prefix><ticket>#<item>"
    void WriteAlert(const std::string& text);
    std::vector<BYTE> ReadItem();  // the whole item, read position given back
    // The parts of a message file built without a source message.
    std::vector<BYTE> MessageFileBody();  // the item's bytes, or the stand-in text of an empty item
    HRESULT WriteBuiltMessage(IMessage* pMsg, const BodyScanWorkFile* pRecords, DWORD dwCount);
    BOOL QuarantineCopy(const std::string& path);
    std::string Header(const std::string& virus, const char* pszAction, const char* pszReason,
                       const std::string& reasonText);

    DWORD m_dwScanStart = 0;
    BYTE m_result[AV_RESULT_SIZE] = {};
};
