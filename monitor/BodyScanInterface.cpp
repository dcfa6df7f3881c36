// The scan-DLL binding of the worker and the scan item (see
// BodyScanInterface.h). Divided into: the binding state; the body table; the
// stream table; Init, Load and Term; the scan item and its two scan calls.
#include "BodyScanInterface.h"

#include "ScanDllLoad.h"
#include "ScanSupport.h"

#include <objidl.h>

#include <cstring>
#include <new>
#include <string>

namespace {

// Every DLL call of the worker takes the pair's lock whole.
ScanDllPair g_pair;
CBodyScanInterface* g_pBodyItem = nullptr;
CBodyScanInterface* g_pAttachItem = nullptr;

// ---- the body table: the current body item's buffer

DWORD WINAPI MonBodySupportGetSize() { return g_pBodyItem ? g_pBodyItem->m_cbData : 0; }

DWORD WINAPI MonBodySupportRead(void* pBuffer, DWORD cb, DWORD* pcbDone)
{
    CBodyScanInterface* p = g_pBodyItem;
    if (!p || !pcbDone) return 1;
    if (p->m_ulReadPos >= p->m_cbData) {
        *pcbDone = 0;
        return 1;
    }
    DWORD n = p->m_cbData - p->m_ulReadPos;
    if (cb < n) n = cb;
    if (n && !pBuffer) return 1;
    std::memcpy(pBuffer, p->m_pbData + p->m_ulReadPos, n);
    *pcbDone = n;
    p->m_ulReadPos += n;
    return 0;
}

DWORD WINAPI MonBodySupportSeek(DWORD which, LONG delta)
{
    CBodyScanInterface* p = g_pBodyItem;
    if (!p) return 0;
    ULONG& pos = which == 1 ? p->m_ulReadPos : p->m_ulWritePos;
    LONGLONG n = static_cast<LONGLONG>(static_cast<LONG>(pos)) + delta;
    if (n >= static_cast<LONGLONG>(static_cast<LONG>(p->m_cbData))) n = static_cast<LONG>(p->m_cbData) - 1;
    if (n < 0) n = 0;
    pos = static_cast<ULONG>(n);
    return pos;
}

DWORD WINAPI MonBodySupportReplace(const WCHAR* pwszName)
{
    CBodyScanInterface* p = g_pBodyItem;
    if (!p || !pwszName) return 1;
    if (pwszName[0] == L'0') {
        ScanSupportSetName(p->m_szName, pwszName + 1);
        return 0;
    }
    if (FAILED(p->SetData(nullptr, 0))) return 1;
    ScanSupportSetName(p->m_szName, pwszName);
    return 0;
}

DWORD WINAPI MonBodySupportWrite(const void* pBuffer, DWORD cb)
{
    CBodyScanInterface* p = g_pBodyItem;
    if (!p || (cb && !pBuffer)) return 1;
    ULONGLONG end = ULONGLONG(p->m_ulWritePos) + cb;
    if (end > 0x7FFFFFFE) return 1;
    if (end > p->m_cbData && FAILED(p->AppendData(nullptr, static_cast<ULONG>(end - p->m_cbData)))) return 1;
    if (cb) std::memcpy(p->m_pbData + p->m_ulWritePos, pBuffer, cb);
    p->m_ulWritePos += cb;
    return 0;
}

// ---- the stream table: the current attachment item's data stream

HRESULT SeekTo(IStream* s, ULONG pos)
{
    LARGE_INTEGER li;
    li.QuadPart = pos;
    return s->Seek(li, STREAM_SEEK_SET, nullptr);
}

DWORD WINAPI MonStreamSupportGetSize()
{
    CBodyScanInterface* p = g_pAttachItem;
    if (!p || !p->m_pStream) return 0;
    STATSTG st{};
    if (FAILED(p->m_pStream->Stat(&st, STATFLAG_NONAME))) return 0;
    return st.cbSize.LowPart;
}

DWORD WINAPI MonStreamSupportRead(void* pBuffer, DWORD cb, DWORD* pcbDone)
{
    CBodyScanInterface* p = g_pAttachItem;
    if (!p || !p->m_pStream || !pcbDone) return 1;
    *pcbDone = 0;
    if (SeekTo(p->m_pStream, p->m_ulStreamReadPos) != S_OK) return 1;
    ULONG got = 0;
    HRESULT hr = p->m_pStream->Read(pBuffer, cb, &got);
    *pcbDone = got;
    p->m_ulStreamReadPos += got;
    return hr == S_OK ? 0 : 1;
}

// Unlike the body table, no bounds: the positions are unsigned and wrap.
DWORD WINAPI MonStreamSupportSeek(DWORD which, LONG delta)
{
    CBodyScanInterface* p = g_pAttachItem;
    if (!p) return 0;
    ULONG& pos = which == 1 ? p->m_ulStreamReadPos : p->m_ulStreamWritePos;
    pos += static_cast<ULONG>(delta);
    return pos;
}

DWORD WINAPI MonStreamSupportReplace(const WCHAR* pwszName)
{
    CBodyScanInterface* p = g_pAttachItem;
    if (!p || !pwszName) return 1;
    if (pwszName[0] == L'0') {
        ScanSupportSetName(p->m_szName, pwszName + 1);
        return 0;
    }
    ULARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (!p->m_pStream || FAILED(p->m_pStream->SetSize(zero))) return 1;
    ScanSupportSetName(p->m_szName, pwszName);
    p->m_ulStreamReadPos = 0;
    p->m_ulStreamWritePos = 0;
    return 0;
}

DWORD WINAPI MonStreamSupportWrite(const void* pBuffer, DWORD cb)
{
    CBodyScanInterface* p = g_pAttachItem;
    if (!p || !p->m_pStream || (cb && !pBuffer)) return 1;
    if (FAILED(SeekTo(p->m_pStream, p->m_ulStreamWritePos))) return 1;
    const BYTE* pb = static_cast<const BYTE*>(pBuffer);
    while (cb) {
        ULONG done = 0;
        // A write that reports success with nothing written would repeat for ever.
        if (FAILED(p->m_pStream->Write(pb, cb, &done)) || done == 0 || done > cb) return 1;
        pb += done;
        cb -= done;
        p->m_ulStreamWritePos += done;
    }
    return 0;
}

HRESULT Win32Error(DWORD dw) { return static_cast<HRESULT>(0x80070000u | (dw & 0xFFFF)); }

// Without a Pestscan key the DLL loads by bare name from the search order.
template <class Dll> HRESULT LoadOne(Dll& dll)
{
    if (dll.hModule) return S_OK;
    PestscanValues v = ReadPestscanValues();
    if (v.bKeyOpened && !v.bLibraryRead) return Win32Error(v.dwLibraryError);
    HRESULT hr = dll.Load(ScanDllFolder(v.library));
    return FAILED(hr) ? Win32Error(HRESULT_CODE(hr)) : S_OK;
}

} // namespace

// ---- the binding

DavodIruzSupport CBodyScanInterface::BodySupportTable()
{
    return {ScanSupportVersion, ScanSupportAlloc,   ScanSupportRealloc,    ScanSupportFree,    MonBodySupportGetSize,
            MonBodySupportRead, MonBodySupportSeek, MonBodySupportReplace, MonBodySupportWrite};
}

DavodIruzSupport CBodyScanInterface::StreamSupportTable()
{
    return {ScanSupportVersion,   ScanSupportAlloc,     ScanSupportRealloc,      ScanSupportFree,      MonStreamSupportGetSize,
            MonStreamSupportRead, MonStreamSupportSeek, MonStreamSupportReplace, MonStreamSupportWrite};
}

void CBodyScanInterface::SetCurrentItems(CBodyScanInterface* pBody, CBodyScanInterface* pAttachment)
{
    g_pBodyItem = pBody;
    g_pAttachItem = pAttachment;
}

HRESULT CBodyScanInterface::LoadBodyScanDll() { return LoadOne(g_pair.body); }

HRESULT CBodyScanInterface::LoadStoreScanDll() { return LoadOne(g_pair.store); }

HRESULT CBodyScanInterface::Init()
{
    HRESULT hr = g_pair.CreateEngineMutex();
    if (FAILED(hr)) return hr;
    hr = LoadBodyScanDll();
    if (FAILED(hr)) return hr;
    hr = LoadStoreScanDll();
    if (FAILED(hr)) return hr;
    PestscanValues v = ReadPestscanValues();
    if (v.bKeyOpened && !v.bLibraryRead) return Win32Error(v.dwLibraryError);
    return g_pair.InitClients(v.library, v.parameters, BodySupportTable(), StreamSupportTable());
}

HRESULT CBodyScanInterface::Term()
{
    // A scan that outlived the bounded stop still holds the lock: the DLLs
    // then stay bound until the process ends rather than vanish under it.
    if (!g_pair.TryLockWhole(100, 20)) return S_OK;
    g_pair.Release();
    g_pair.UnlockWhole();
    return S_OK;
}

// ---- the scan item

CBodyScanInterface::CBodyScanInterface()
    : m_szName{}, m_pStream(nullptr), m_ulStreamReadPos(0), m_ulStreamWritePos(0), m_pszSubject(nullptr),
      m_pbData(nullptr), m_pszSender(nullptr), m_rgpszRecipients{}, m_cRecipients(0), m_cWorkRecords(0),
      m_cbData(0), m_cbAlloc(0), m_ulReadPos(0), m_ulWritePos(0), m_pSourceMessage(nullptr)
{
}

CBodyScanInterface::~CBodyScanInterface() { Clear(); }

void CBodyScanInterface::Clear()
{
    delete[] m_pszSubject;
    delete[] m_pszSender;
    for (ULONG i = 0; i < m_cRecipients && i < 20; ++i) delete[] m_rgpszRecipients[i];
    if (m_pbData) HeapFree(GetProcessHeap(), 0, m_pbData);
    m_pStream = nullptr;
    m_ulStreamReadPos = m_ulStreamWritePos = 0;
    m_pszSubject = m_pszSender = nullptr;
    m_pbData = nullptr;
    std::memset(m_rgpszRecipients, 0, sizeof m_rgpszRecipients);
    m_cRecipients = m_cWorkRecords = m_cbData = m_cbAlloc = m_ulReadPos = m_ulWritePos = 0;
    m_pSourceMessage = nullptr;
    m_szName[0] = 0;
}

namespace {
char* Copy(LPCSTR psz)
{
    const size_t n = psz ? std::strlen(psz) : 0;
    char* p = new (std::nothrow) char[n + 1];
    if (p) {
        if (n) std::memcpy(p, psz, n);
        p[n] = 0;
    }
    return p;
}
} // namespace

HRESULT CBodyScanInterface::SetSubject(LPCSTR pszSubject)
{
    delete[] m_pszSubject;
    m_pszSubject = Copy(pszSubject);
    return m_pszSubject ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBodyScanInterface::SetSender(LPCSTR pszSender)
{
    delete[] m_pszSender;
    m_pszSender = Copy(pszSender);
    return m_pszSender ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBodyScanInterface::AddRecipient(LPCSTR pszRecipient)
{
    if (m_cRecipients >= 20) return S_OK;
    char* p = Copy(pszRecipient);
    if (!p) return E_OUTOFMEMORY;
    m_rgpszRecipients[m_cRecipients++] = p;
    return S_OK;
}

HRESULT CBodyScanInterface::SetSourceMessage(IMessage* pMessage)
{
    m_pSourceMessage = pMessage;
    return S_OK;
}

HRESULT CBodyScanInterface::AppendData(const void* pData, ULONG cb)
{
    if (cb == 0) return S_OK;
    if (ULONGLONG(m_cbData) + cb + 1 + 4096 > 0x7FFFFFFF) return E_OUTOFMEMORY;
    if (!m_pbData) {
        ULONG alloc = ((cb + 1) / 4096 + 1) * 4096;
        BYTE* p = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, alloc));
        if (!p) return E_OUTOFMEMORY;
        m_pbData = p;
        m_cbAlloc = alloc;
    } else if (!(m_cbData + cb + 1 < m_cbAlloc)) {
        ULONG alloc = ((m_cbData + cb + 1) / 4096 + 1) * 4096;
        BYTE* p = static_cast<BYTE*>(HeapReAlloc(GetProcessHeap(), 0, m_pbData, alloc));
        if (!p) return E_OUTOFMEMORY;
        m_pbData = p;
        m_cbAlloc = alloc;
    }
    if (pData)
        std::memcpy(m_pbData + m_cbData, pData, cb);
    else
        std::memset(m_pbData + m_cbData, 0, cb);
    m_cbData += cb;
    m_pbData[m_cbData] = 0;
    return S_OK;
}

HRESULT CBodyScanInterface::SetData(const void* pData, ULONG cb)
{
    if (m_pbData) HeapFree(GetProcessHeap(), 0, m_pbData);
    m_pbData = nullptr;
    m_cbData = m_cbAlloc = 0;
    HRESULT hr = S_OK;
    if (pData && cb) hr = AppendData(pData, cb);
    m_ulReadPos = m_ulWritePos = 0;
    return hr;
}

HRESULT CBodyScanInterface::Scan(ULONG ulFlags)
{
    g_pair.LockWhole();
    g_pBodyItem = this;
    HRESULT hr = kScanNotBound;
    if (g_pair.body.hModule && g_pair.body.pfnAndClean2) {
        BodyScanWorkFile record{};
        DWORD cRecords = 0;
        if (!(ulFlags & BSF_NO_RESOLUTION)) {
            record.pszName = m_szName;
            cRecords = 1;
        } else {
            cRecords = m_cWorkRecords;
        }
        DWORD dwOut1 = 0, dwOut2 = 0;
        hr = g_pair.body.pfnAndClean2(g_pair.pBodyConfig, L"Message", m_pszSubject, nullptr, m_pszSender,
                                   const_cast<const char**>(m_rgpszRecipients), m_cRecipients, &record, cRecords,
                                   ulFlags, m_pSourceMessage, &dwOut1, &dwOut2, 1000);
    }
    g_pair.UnlockWhole();
    return hr;
}

HRESULT CBodyScanInterface::ScanStream(LPCSTR pszName, IStream* pStream)
{
    if (!pStream) return S_OK;
    g_pair.LockWhole();
    lstrcpynA(m_szName, pszName ? pszName : "", 261);
    // The DLL gets the whole name, cut at 999 characters.
    WCHAR wszName[1000] = {};
    const char* psz = pszName ? pszName : "";
    int cch = MultiByteToWideChar(CP_ACP, 0, psz, -1, nullptr, 0);
    if (cch > 0) {
        std::wstring w(static_cast<size_t>(cch), L'\0');
        MultiByteToWideChar(CP_ACP, 0, psz, -1, w.data(), cch);
        lstrcpynW(wszName, w.c_str(), 1000);
    }
    m_ulStreamReadPos = m_ulStreamWritePos = 0;
    m_pStream = pStream;
    g_pAttachItem = this;
    HRESULT hr = kScanNotBound;
    if (g_pair.store.hModule && g_pair.store.pfnAndClean2) {
        DWORD dwWord = 0;
        char buffer[1000] = {};
        hr = g_pair.store.pfnAndClean2(g_pair.pStoreConfig, wszName, &dwWord, buffer, 1000, 0, 0);
    }
    g_pair.UnlockWhole();
    return hr;
}
