// Binding of the scan DLLs and the two support tables (see ScanDlls.h).
// Divided into: the Pestscan values and the loading; the tables (the body's
// and a memory attachment's slots are the item buffer's); bind and unbind.
#include "ScanDlls.h"
#include "EseLog.h"
#include "EseSession.h"
#include "SessionRegistry.h"
#include "ScanDllLoad.h"
#include "ScanItemBuffer.h"

#include "../platform/exchange/ExchangeNames.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

ScanDllPair g_scanDlls;

namespace {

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

// The folder of the Pestscan Library value, which must be a full path.
HRESULT ScanDllsFolder(std::string& folder, const char* pszFile)
{
    std::string library, parameters;
    HRESULT hr = ReadPestscan(library, parameters);
    if (SUCCEEDED(hr)) {
        folder = ScanDllFolder(library);
        bool bDrive = folder.size() >= 2 && folder[1] == ':';
        if (!bDrive && folder.rfind("\\\\", 0) != 0)
            hr = HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME);  // only a full path names a folder
    }
    if (FAILED(hr))
        EseTrace("### LoadScanDll> no scan DLL folder in the Pestscan key (%08lx), %s not loaded",
                 static_cast<unsigned long>(hr), pszFile);
    return hr;
}

template <class Dll, class... More> HRESULT LoadScanDll(Dll& dll, const char* pszFile, More... more)
{
    if (dll.hModule)
        return S_OK;
    std::string folder;
    HRESULT hr = ScanDllsFolder(folder, pszFile);
    if (FAILED(hr))
        return hr;
    hr = dll.Load(folder, pszFile, more...);
    if (FAILED(hr))
        EseTrace("### LoadScanDll> %s%s failed %08lx", folder.c_str(), pszFile, static_cast<unsigned long>(hr));
    return hr;
}

// ---- The tables: the context's captured buffer; its temp file, else its attachment buffer

CEseSession* Current() { return INT_GetThreadInterface(GetCurrentThreadId()); }

ScanItemRef BodyItem()
{
    CEseSession* c = Current();
    return {c ? &c->BodyItem() : nullptr, c ? c->ItemName() : nullptr};
}

ScanItemRef AttachmentItem()
{
    CEseSession* c = Current();
    return {c ? &c->AttachmentItem() : nullptr, c ? c->ItemName() : nullptr};
}

using BodySlots = ScanItemSlots<BodyItem>;
using AttachmentSlots = ScanItemSlots<AttachmentItem>;

HANDLE TempFile(CEseSession* c)
{
    HANDLE h = c ? c->AttachmentTempFile() : INVALID_HANDLE_VALUE;
    return h && h != INVALID_HANDLE_VALUE ? h : nullptr;
}

DWORD WINAPI EseAttachSupportGetSize()
{
    HANDLE h = TempFile(Current());
    return h ? GetFileSize(h, nullptr) : AttachmentSlots::Size();
}

// A file: 0 with nothing read at its end.
DWORD WINAPI EseAttachSupportRead(void* pBuffer, DWORD cb, DWORD* pcbDone)
{
    CEseSession* c = Current();
    HANDLE h = TempFile(c);
    if (!h)
        return AttachmentSlots::Read(pBuffer, cb, pcbDone);
    if (!pcbDone)
        return 1;
    LONG& pos = c->AttachmentItem().m_lReadPos;
    DWORD got = 0;
    if (SetFilePointer(h, pos, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        !ReadFile(h, pBuffer, cb, &got, nullptr)) {
        *pcbDone = 0;
        return 1;
    }
    *pcbDone = got;
    pos += got;
    return 0;
}

// A file: no upper bound.
DWORD WINAPI EseAttachSupportSeek(DWORD which, LONG delta)
{
    CEseSession* c = Current();
    if (!TempFile(c))
        return AttachmentSlots::Seek(which, delta);
    ScanItemBuffer& item = c->AttachmentItem();
    LONG& pos = which == 1 ? item.m_lReadPos : item.m_lWritePos;
    pos = static_cast<LONG>(std::clamp<LONGLONG>(LONGLONG(pos) + delta, 0, 0x7FFFFFFF));
    return static_cast<DWORD>(pos);
}

DWORD WINAPI EseAttachSupportReplace(const WCHAR* pwszName)
{
    CEseSession* c = Current();
    HANDLE h = TempFile(c);
    if (!h)
        return AttachmentSlots::Replace(pwszName);
    return ScanSupportReplace(
        pwszName,
        [&] {
            if (SetFilePointer(h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(h))
                return false;
            c->ResetAttachment(nullptr, 0);
            return true;
        },
        [&](const WCHAR* pwsz) { ScanSupportSetName(c->ItemName(), pwsz); });
}

DWORD WINAPI EseAttachSupportWrite(const void* pBuffer, DWORD cb)
{
    CEseSession* c = Current();
    HANDLE h = TempFile(c);
    if (!h)
        return AttachmentSlots::Write(pBuffer, cb);
    LONG& pos = c->AttachmentItem().m_lWritePos;
    if (!pBuffer || pos < 0 || ULONGLONG(pos) + cb > 0x7FFFFFFF)
        return 1;
    if (SetFilePointer(h, pos, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return 1;
    for (DWORD done = 0; done < cb;) {
        DWORD n = 0;
        if (!WriteFile(h, static_cast<const BYTE*>(pBuffer) + done, cb - done, &n, nullptr) || !n)
            return 1;
        done += n;
    }
    pos += cb;
    return 0;
}

} // namespace

DavodIruzSupport EseBodySupportTable() { return BodySlots::Table(); }

DavodIruzSupport EseAttachSupportTable()
{
    DavodIruzSupport t = AttachmentSlots::Table();
    t.pfnSize = EseAttachSupportGetSize;
    t.pfnRead = EseAttachSupportRead;
    t.pfnSeek = EseAttachSupportSeek;
    t.pfnReplace = EseAttachSupportReplace;
    t.pfnWrite = EseAttachSupportWrite;
    return t;
}

// ---- Bind and unbind -------------------------------------------------------------

HRESULT BindScanDlls()
{
    ScanDllPair& b = g_scanDlls;
    HRESULT hr = b.CreateEngineMutex();
    if (SUCCEEDED(hr))
        hr = LoadScanDll(b.body, kBodyScanFile, false);
    if (SUCCEEDED(hr))
        hr = LoadScanDll(b.store, kStoreScanFile);
    if (FAILED(hr))
        return hr;
    std::string library, parameters;
    hr = ReadPestscan(library, parameters);
    if (FAILED(hr))
        return hr;
    hr = b.InitClients(library, parameters, EseBodySupportTable(), EseAttachSupportTable());
    if (FAILED(hr))
        EseTrace("### BindScanDlls> %s failed to initialise", b.bBodyInit ? kStoreScanFile : kBodyScanFile);
    return hr;
}

HRESULT UnbindScanDlls()
{
    g_scanDlls.LockWhole();  // no scan call is in flight from here on
    try {
        g_scanDlls.Release(false);
    } catch (...) {
        g_scanDlls.UnlockWhole();
        return E_OUTOFMEMORY;
    }
    g_scanDlls.UnlockWhole();
    return S_OK;
}
