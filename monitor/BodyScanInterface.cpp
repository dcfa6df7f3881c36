// The scan-DLL binding of the worker and the scan item (see
// BodyScanInterface.h). Divided into: the binding state; the body table; the
// stream table; Init, Load and Term; the scan item and its two scan calls.
#include "BodyScanInterface.h"

#include "ScanDllLoad.h"
#include "ScanItemBuffer.h"

#include <objidl.h>

#include <cstring>
#include <new>
#include <string>

namespace {

// A scan call holds the pair's lock shared: queue threads scan side by side,
// each with its own current items; Term takes it whole.
ScanDllPair g_pair;
thread_local CBodyScanInterface* g_pBodyItem = nullptr;
thread_local CBodyScanInterface* g_pAttachItem = nullptr;

// ---- the body table: the current body item's buffer

ScanItemRef BodyItem()
{
    CBodyScanInterface* p = g_pBodyItem;
    return {p ? &p->m_data : nullptr, p ? p->m_szName : nullptr};
}

// The body's new name, told on as the stream table's is.
DWORD WINAPI MonBodySupportReplace(const WCHAR* pwszName)
{
    const DWORD r = ScanItemSlots<BodyItem>::Replace(pwszName);
    CBodyScanInterface* p = g_pBodyItem;
    if (p && p->m_pfnCaseNamed) p->m_pfnCaseNamed(p->m_nCaseMonitor, p->m_szName);
    return r;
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
    if (!p) return 1;
    return ScanSupportReplace(
        pwszName,
        [&] {
            ULARGE_INTEGER zero;
            zero.QuadPart = 0;
            if (!p->m_pStream || FAILED(p->m_pStream->SetSize(zero))) return false;
            p->m_ulStreamReadPos = 0;
            p->m_ulStreamWritePos = 0;
            return true;
        },
        [&](const WCHAR* pwsz) {
            ScanSupportSetName(p->m_szName, pwsz);
            if (p->m_pfnCaseNamed) p->m_pfnCaseNamed(p->m_nCaseMonitor, p->m_szName);
        });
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
    DavodIruzSupport t = ScanItemSlots<BodyItem>::Table();
    t.pfnReplace = MonBodySupportReplace;
    return t;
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
      m_pszSender(nullptr), m_rgpszRecipients{}, m_cRecipients(0), m_cWorkRecords(0), m_pSourceMessage(nullptr)
{
}

CBodyScanInterface::~CBodyScanInterface() { Clear(); }

void CBodyScanInterface::Clear()
{
    delete[] m_pszSubject;
    delete[] m_pszSender;
    for (ULONG i = 0; i < m_cRecipients && i < 20; ++i) delete[] m_rgpszRecipients[i];
    m_data.Reset(nullptr, 0);
    m_pStream = nullptr;
    m_ulStreamReadPos = m_ulStreamWritePos = 0;
    m_pszSubject = m_pszSender = nullptr;
    std::memset(m_rgpszRecipients, 0, sizeof m_rgpszRecipients);
    m_cRecipients = m_cWorkRecords = 0;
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

HRESULT CBodyScanInterface::Scan(ULONG ulFlags)
{
    g_pair.BeginUse();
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
    g_pair.EndUse();
    return hr;
}

HRESULT CBodyScanInterface::ScanStream(LPCSTR pszName, IStream* pStream)
{
    if (!pStream) return S_OK;
    g_pair.BeginUse();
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
    g_pair.EndUse();
    return hr;
}
