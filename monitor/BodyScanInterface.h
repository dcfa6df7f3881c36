// CBodyScanInterface: the worker's binding of the scan DLLs (the body-scan
// DLL CvxBS and the store's scan DLL CvxVS) and, per message, the scan item
// that the DLLs read and rewrite through the support tables while a scan
// call runs. Init and Term run on the main thread at start and exit; every
// DLL call of the process runs inside the one scan lock, and the current
// body and attachment items the tables work on are the calling thread's.
#pragma once

#include <windows.h>

#include "BodyScanApi.h"
#include "ScanItemBuffer.h"

struct IMessage;
struct IStream;

inline constexpr HRESULT kScanNotBound = static_cast<HRESULT>(0x800401F8);

class CBodyScanInterface {
public:
    CBodyScanInterface();
    virtual ~CBodyScanInterface();
    CBodyScanInterface(const CBodyScanInterface&) = delete;
    CBodyScanInterface& operator=(const CBodyScanInterface&) = delete;

    // The binding, once per process.
    static HRESULT Init();
    static HRESULT Term();
    static HRESULT LoadBodyScanDll();
    static HRESULT LoadStoreScanDll();

    void Clear();
    HRESULT SetSubject(LPCSTR pszSubject);
    HRESULT SetSender(LPCSTR pszSender);
    HRESULT AddRecipient(LPCSTR pszRecipient);
    HRESULT SetSourceMessage(IMessage* pMessage);
    HRESULT AppendData(const void* pData, ULONG cb) { return m_data.Append(pData, cb); }
    HRESULT SetData(const void* pData, ULONG cb) { return m_data.Reset(pData, cb); }
    ULONG GetSize() const { return m_data.Length(); }
    BYTE* GetData() const { return m_data.Data(); }

    // The body through the body-scan DLL; an attachment stream through CvxVS.
    HRESULT Scan(ULONG ulFlags);
    HRESULT ScanStream(LPCSTR pszName, IStream* pStream);

    // The two support tables and the calling thread's current items, for tests.
    static DavodIruzSupport BodySupportTable();
    static DavodIruzSupport StreamSupportTable();
    static void SetCurrentItems(CBodyScanInterface* pBody, CBodyScanInterface* pAttachment);

    char m_szName[261];
    IStream* m_pStream;
    ULONG m_ulStreamReadPos;
    ULONG m_ulStreamWritePos;
    char* m_pszSubject;
    ScanItemBuffer m_data;  // the body, with the body table's positions
    char* m_pszSender;
    char* m_rgpszRecipients[20];
    ULONG m_cRecipients;
    ULONG m_cWorkRecords;
    IMessage* m_pSourceMessage;
    // Told each name a stream scan's DLL gives the item, before the DLL
    // writes the files of the case it names (none: not told).
    void (*m_pfnCaseNamed)(LONG nMonitor, LPCSTR pszName) = nullptr;
    LONG m_nCaseMonitor = 0;
};
