// The bytes of one scan item as the scan DLLs read and rewrite them through
// a support table: a block of the process heap (or bytes lent by the caller
// until the first write), always followed by a zero byte, with the table's
// read and write positions, and the size, read, seek, replace and write
// slots over it. A buffer belongs to one thread at a time (its scan thread
// and, during a scan call, that thread's support callbacks); the slots of a
// table find the calling thread's item through the caller's Find.
#pragma once

#include <windows.h>

#include "BodyScanApi.h"
#include "ScanSupport.h"

class ScanItemBuffer {
public:
    ScanItemBuffer() = default;
    ~ScanItemBuffer() { Reset(nullptr, 0); }
    ScanItemBuffer(const ScanItemBuffer&) = delete;
    ScanItemBuffer& operator=(const ScanItemBuffer&) = delete;

    // An empty block of whole 4096-byte pages for cb bytes and the zero byte
    // (nothing for 0); positions are kept.
    HRESULT Allocate(ULONG cb);
    // The bytes (zero bytes without pData) at the end; a block that grows
    // takes whole pages, at least half as much again as it had.
    HRESULT Append(const void* pData, ULONG cb);
    // Frees the block, sets both positions to 0, then appends the bytes.
    HRESULT Reset(const void* pData, ULONG cb);
    // Lends the caller's bytes; they are copied before anything changes them.
    void Lend(const BYTE* pData, ULONG cb);
    HRESULT MakePrivate();

    BYTE* Data() const { return m_pb; }
    ULONG Length() const { return m_cb; }
    ULONG Capacity() const { return m_cbCapacity; }  // 0 while lent

    // The slots. Read gives 1 with nothing read at or past the end; Seek keeps
    // a position inside the data (0 for an empty item); a write may pass the
    // end (a gap becomes zero bytes) but not 31 bits; the replace slot's name
    // goes into pszName (SCAN_ITEMNAME_MAX + 1 bytes), see ScanSupportReplace.
    DWORD Read(void* pBuffer, DWORD cb, DWORD* pcbDone);
    DWORD Seek(DWORD which, LONG delta);
    DWORD Replace(const WCHAR* pwszName, char* pszName);
    DWORD Write(const void* pBuffer, DWORD cb);

    LONG m_lReadPos = 0;
    LONG m_lWritePos = 0;

private:
    BYTE* m_pb = nullptr;
    ULONG m_cb = 0;
    ULONG m_cbCapacity = 0;
};

// The item a table's slots serve on the calling thread; no buffer: the
// slots fail softly (size and seek 0, the others 1).
struct ScanItemRef {
    ScanItemBuffer* pBuffer;
    char* pszName;  // SCAN_ITEMNAME_MAX + 1 bytes
};

// The nine slots of a support table over the buffer that Find gives.
template <ScanItemRef (*Find)()> struct ScanItemSlots {
    static DWORD WINAPI Size()
    {
        ScanItemRef r = Find();
        return r.pBuffer ? r.pBuffer->Length() : 0;
    }
    static DWORD WINAPI Read(void* pBuffer, DWORD cb, DWORD* pcbDone)
    {
        ScanItemRef r = Find();
        return r.pBuffer ? r.pBuffer->Read(pBuffer, cb, pcbDone) : 1;
    }
    static DWORD WINAPI Seek(DWORD which, LONG delta)
    {
        ScanItemRef r = Find();
        return r.pBuffer ? r.pBuffer->Seek(which, delta) : 0;
    }
    static DWORD WINAPI Replace(const WCHAR* pwszName)
    {
        ScanItemRef r = Find();
        return r.pBuffer ? r.pBuffer->Replace(pwszName, r.pszName) : 1;
    }
    static DWORD WINAPI Write(const void* pBuffer, DWORD cb)
    {
        ScanItemRef r = Find();
        return r.pBuffer ? r.pBuffer->Write(pBuffer, cb) : 1;
    }
    static DavodIruzSupport Table()
    {
        return {ScanSupportVersion, ScanSupportAlloc, ScanSupportRealloc, ScanSupportFree, Size, Read, Seek, Replace,
                Write};
    }
};
