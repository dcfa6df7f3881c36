// Binding of the scan DLLs and the two support tables (see ScanDlls.h).
// Divided into: the Pestscan values and the loading; bind and unbind; the
// body table; the attachment table.
#include "ScanDlls.h"
#include "EseLog.h"
#include "EseSession.h"
#include "SessionRegistry.h"
#include "ScanDllLoad.h"
#include "ScanSupport.h"

#include "../platform/exchange/ExchangeNames.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <shared_mutex>
#include <string>

ScanDllBinding g_scanDlls;

namespace {

std::shared_mutex g_scanUse;

// Library and Parameters of the Pestscan key. A missing key or an empty
// Library refuses: the store process never loads a scan DLL by bare name.
HRESULT ReadPestscan(std::string& library, std::string& parameters)
{
    PestscanValues v = ReadPestscanValues();
    library = v.library;
    parameters = v.parameters;
    if (!v.bKeyOpened)
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (!v.bLibraryRead)
        return HRESULT_FROM_WIN32(v.dwLibraryError);
    return library.empty() ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : S_OK;
}

HRESULT LoadScanDll(const char* pszFile, HMODULE& hModule, const char* const* ppszEntries, FARPROC* pEntries,
                    int nEntries)
{
    if (hModule)
        return S_OK;
    std::string library, parameters;
    HRESULT hr = ReadPestscan(library, parameters);
    std::string folder;
    if (SUCCEEDED(hr)) {
        folder = ScanDllFolder(library);
        bool bDrive = folder.size() >= 2 && folder[1] == ':';
        if (!bDrive && folder.rfind("\\\\", 0) != 0)
            hr = HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME);  // only a full path names a folder
    }
    if (FAILED(hr)) {
        EseTrace("### LoadScanDll> no scan DLL folder in the Pestscan key (%08lx), %s not loaded",
                 static_cast<unsigned long>(hr), pszFile);
        return hr;
    }
    hr = LoadScanDllEntries(folder, pszFile, hModule, ppszEntries, pEntries, nEntries);
    if (FAILED(hr))
        EseTrace("### LoadScanDll> %s%s failed %08lx", folder.c_str(), pszFile, static_cast<unsigned long>(hr));
    return hr;
}

// ---- The body table: the item is the context's captured buffer ---------------

CEseSession* Current() { return INT_GetThreadInterface(GetCurrentThreadId()); }

// Slot 5 over a memory item: 1 with nothing read at or past its end.
DWORD ReadMemory(const BYTE* pItem, ULONG len, LONG& pos, void* pBuffer, DWORD cb, DWORD* pcbDone)
{
    if (pos < 0 || static_cast<ULONG>(pos) >= len) {
        *pcbDone = 0;
        return 1;
    }
    DWORD n = std::min<DWORD>(cb, len - pos);
    std::memcpy(pBuffer, pItem + pos, n);
    *pcbDone = n;
    pos += n;
    return 0;
}

void SetItemName(CEseSession* c, const WCHAR* pwsz) { ScanSupportSetName(c->ItemName(), pwsz); }

DWORD WINAPI EseBodySupportGetSize()
{
    CEseSession* c = Current();
    return c ? c->BufferLength() : 0;
}

DWORD WINAPI EseBodySupportRead(void* pBuffer, DWORD cb, DWORD* pcbDone)
{
    CEseSession* c = Current();
    if (!c || !pBuffer || !pcbDone)
        return 1;
    return ReadMemory(c->Buffer(), c->BufferLength(), c->m_lReadPos, pBuffer, cb, pcbDone);
}

LONG Clamp(LONG pos, LONG delta, LONGLONG length)
{
    LONGLONG n = LONGLONG(pos) + delta;
    if (n >= length)
        n = length - 1;
    return static_cast<LONG>(n < 0 ? 0 : n);
}

DWORD WINAPI EseBodySupportSeek(DWORD which, LONG delta)
{
    CEseSession* c = Current();
    if (!c)
        return 0;
    LONG& pos = which == 1 ? c->m_lReadPos : c->m_lWritePos;
    pos = Clamp(pos, delta, c->BufferLength());
    return static_cast<DWORD>(pos);
}

DWORD WINAPI EseBodySupportReplace(const WCHAR* pwszName)
{
    CEseSession* c = Current();
    if (!c || !pwszName)
        return 1;
    if (pwszName[0] == L'0') {
        SetItemName(c, pwszName + 1);
        return 0;
    }
    if (FAILED(c->ResetBuffer(nullptr, 0)))
        return 1;
    SetItemName(c, pwszName);
    return 0;
}

DWORD WINAPI EseBodySupportWrite(const void* pBuffer, DWORD cb)
{
    CEseSession* c = Current();
    if (!c || !pBuffer || c->m_lWritePos < 0)
        return 1;
    ULONGLONG end = ULONGLONG(c->m_lWritePos) + cb;
    if (end > 0x7FFFFFFF)
        return 1;
    if (end > c->BufferLength() && FAILED(c->AppendToBuffer(nullptr, static_cast<ULONG>(end - c->BufferLength()))))
        return 1;
    std::memcpy(c->Buffer() + c->m_lWritePos, pBuffer, cb);
    c->m_lWritePos += cb;
    return 0;
}

// ---- The attachment table: the context's temp file, else its buffer -----------

bool InFile(CEseSession* c) { return c->AttachmentTempFile() != INVALID_HANDLE_VALUE && c->AttachmentTempFile(); }

DWORD WINAPI EseAttachSupportGetSize()
{
    CEseSession* c = Current();
    if (!c)
        return 0;
    return InFile(c) ? GetFileSize(c->AttachmentTempFile(), nullptr) : c->AttachmentLength();
}

DWORD WINAPI EseAttachSupportRead(void* pBuffer, DWORD cb, DWORD* pcbDone)
{
    CEseSession* c = Current();
    if (!c || !pcbDone)
        return 1;
    if (InFile(c)) {
        DWORD got = 0;
        if (SetFilePointer(c->AttachmentTempFile(), c->m_lAttachReadPos, nullptr, FILE_BEGIN) ==
                INVALID_SET_FILE_POINTER ||
            !ReadFile(c->AttachmentTempFile(), pBuffer, cb, &got, nullptr)) {
            *pcbDone = 0;
            return 1;
        }
        *pcbDone = got;
        c->m_lAttachReadPos += got;
        return 0;
    }
    if (!pBuffer)
        return 1;
    return ReadMemory(c->Attachment(), c->AttachmentLength(), c->m_lAttachReadPos, pBuffer, cb, pcbDone);
}

DWORD WINAPI EseAttachSupportSeek(DWORD which, LONG delta)
{
    CEseSession* c = Current();
    if (!c)
        return 0;
    LONG& pos = which == 1 ? c->m_lAttachReadPos : c->m_lAttachWritePos;
    if (InFile(c)) {
        LONGLONG n = LONGLONG(pos) + delta;
        pos = static_cast<LONG>(std::clamp<LONGLONG>(n, 0, 0x7FFFFFFF));
    } else {
        pos = Clamp(pos, delta, c->AttachmentLength());
    }
    return static_cast<DWORD>(pos);
}

DWORD WINAPI EseAttachSupportReplace(const WCHAR* pwszName)
{
    CEseSession* c = Current();
    if (!c || !pwszName)
        return 1;
    if (pwszName[0] == L'0') {
        SetItemName(c, pwszName + 1);
        return 0;
    }
    if (InFile(c)) {
        if (SetFilePointer(c->AttachmentTempFile(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
            !SetEndOfFile(c->AttachmentTempFile()))
            return 1;
        c->ResetAttachment(nullptr, 0);
    } else if (FAILED(c->ResetAttachment(nullptr, 0))) {
        return 1;
    }
    SetItemName(c, pwszName);
    return 0;
}

DWORD WINAPI EseAttachSupportWrite(const void* pBuffer, DWORD cb)
{
    CEseSession* c = Current();
    if (!c || !pBuffer || c->m_lAttachWritePos < 0)
        return 1;
    ULONGLONG end = ULONGLONG(c->m_lAttachWritePos) + cb;
    if (end > 0x7FFFFFFF)
        return 1;
    if (InFile(c)) {
        HANDLE h = c->AttachmentTempFile();
        if (SetFilePointer(h, c->m_lAttachWritePos, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
            return 1;
        for (DWORD done = 0; done < cb;) {
            DWORD n = 0;
            if (!WriteFile(h, static_cast<const BYTE*>(pBuffer) + done, cb - done, &n, nullptr) || !n)
                return 1;
            done += n;
        }
        c->m_lAttachWritePos += cb;
        return 0;
    }
    // A borrowed buffer is the store's own memory: copy before writing.
    if (FAILED(c->MakeAttachmentPrivate()))
        return 1;
    if (end > c->AttachmentLength() &&
        FAILED(c->AppendToAttachment(nullptr, static_cast<ULONG>(end - c->AttachmentLength()))))
        return 1;
    std::memcpy(c->Attachment() + c->m_lAttachWritePos, pBuffer, cb);
    c->m_lAttachWritePos += cb;
    return 0;
}

} // namespace

DavodIruzSupport EseBodySupportTable()
{
    return {ScanSupportVersion, ScanSupportAlloc,   ScanSupportRealloc,    ScanSupportFree,    EseBodySupportGetSize,
            EseBodySupportRead, EseBodySupportSeek, EseBodySupportReplace, EseBodySupportWrite};
}

DavodIruzSupport EseAttachSupportTable()
{
    return {ScanSupportVersion,   ScanSupportAlloc,     ScanSupportRealloc,      ScanSupportFree,      EseAttachSupportGetSize,
            EseAttachSupportRead, EseAttachSupportSeek, EseAttachSupportReplace, EseAttachSupportWrite};
}

// ---- Loading, bind and unbind -------------------------------------------------------

HRESULT LoadBodyScanDll()
{
    static const char* const names[] = {"DavodIruzInit2", "DavodIruzTerm", "DavodIruzAndClean", "GetBodyScanFlags"};
    FARPROC e[4] = {};
    HRESULT hr = LoadScanDll(kBodyScanFile, g_scanDlls.hBodyScan, names, e, 4);
    if (SUCCEEDED(hr) && e[0]) {
        g_scanDlls.pfnBsInit2 = reinterpret_cast<PFN_BsDavodIruzInit2>(e[0]);
        g_scanDlls.pfnBsTerm = reinterpret_cast<PFN_BsDavodIruzTerm>(e[1]);
        g_scanDlls.pfnBsAndClean = reinterpret_cast<PFN_BsDavodIruzAndClean>(e[2]);
        g_scanDlls.pfnBsGetBodyScanFlags = reinterpret_cast<PFN_BsGetBodyScanFlags>(e[3]);
    }
    return hr;
}

HRESULT LoadStoreScanDll()
{
    static const char* const names[] = {"DavodIruzInit2", "DavodIruzTerm", "DavodIruzAndClean2"};
    FARPROC e[3] = {};
    HRESULT hr = LoadScanDll(kStoreScanFile, g_scanDlls.hStoreScan, names, e, 3);
    if (SUCCEEDED(hr) && e[0]) {
        g_scanDlls.pfnVsInit2 = reinterpret_cast<PFN_DavodIruzInit2>(e[0]);
        g_scanDlls.pfnVsTerm = reinterpret_cast<PFN_DavodIruzTerm>(e[1]);
        g_scanDlls.pfnVsAndClean2 = reinterpret_cast<PFN_DavodIruzAndClean2>(e[2]);
    }
    return hr;
}

HRESULT BindScanDlls()
{
    ScanDllBinding& b = g_scanDlls;
    b.hEngineMutex = CreateMutexA(nullptr, FALSE, nullptr);
    if (!b.hEngineMutex)
        return HRESULT_FROM_WIN32(GetLastError());
    HRESULT hr = LoadBodyScanDll();
    if (SUCCEEDED(hr))
        hr = LoadStoreScanDll();
    if (FAILED(hr))
        return hr;
    std::string library, parameters;
    hr = ReadPestscan(library, parameters);
    if (FAILED(hr))
        return hr;
    b.bodySupport = EseBodySupportTable();
    if (b.pfnBsInit2(library.c_str(), parameters.c_str(), &b.bodySupport, b.hEngineMutex, &b.pBodyConfig) != 0) {
        EseTrace("### BindScanDlls> %s failed to initialise", kBodyScanFile);
        return E_FAIL;
    }
    b.bBodyInitialised = TRUE;
    b.attachSupport = EseAttachSupportTable();
    if (b.pfnVsInit2(library.c_str(), parameters.c_str(), &b.attachSupport, b.hEngineMutex, &b.pStoreConfig) != 0) {
        EseTrace("### BindScanDlls> %s failed to initialise", kStoreScanFile);
        return E_FAIL;
    }
    b.bStoreInitialised = TRUE;
    return S_OK;
}

HRESULT UnbindScanDlls()
{
    ScanDllBinding& b = g_scanDlls;
    g_scanUse.lock();  // no scan call is in flight from here on
    try {
        if (b.pfnBsTerm && b.bBodyInitialised)
            b.pfnBsTerm(b.pBodyConfig);
        if (b.pfnVsTerm && b.bStoreInitialised)
            b.pfnVsTerm(b.pStoreConfig);
    } catch (...) {
        g_scanUse.unlock();
        return E_OUTOFMEMORY;
    }
    if (b.hBodyScan)
        FreeLibrary(b.hBodyScan);
    if (b.hStoreScan)
        FreeLibrary(b.hStoreScan);
    if (b.hEngineMutex)
        CloseHandle(b.hEngineMutex);
    DLLConfig* pBody = b.pBodyConfig;
    void* pStore = b.pStoreConfig;
    b = ScanDllBinding{};
    b.pBodyConfig = pBody;
    b.pStoreConfig = pStore;
    g_scanUse.unlock();
    return S_OK;
}

void BeginScanDllUse() { g_scanUse.lock_shared(); }
void EndScanDllUse() { g_scanUse.unlock_shared(); }
