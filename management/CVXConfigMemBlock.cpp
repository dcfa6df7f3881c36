// The configuration memory block (see CVXConfigMemBlock.h).
#include "CVXConfigMemBlock.h"

CCVXConfigMemBlock::~CCVXConfigMemBlock() { Free(); }

// Resetting both members makes repeated calls harmless and leaves a valid empty block, which Load
// and SerializeListToMemBlock rely on if they fail later.
void CCVXConfigMemBlock::Free()
{
    if (m_pBytes) HeapFree(GetProcessHeap(), 0, m_pBytes);
    m_pBytes = nullptr;
    m_cbSize = 0;
}

STDMETHODIMP CCVXConfigMemBlock::GetClassID(CLSID* pClassID)
{
    if (!pClassID) return E_POINTER;
    *pClassID = CLSID_CVXConfigMemBlock;
    return S_OK;
}

STDMETHODIMP CCVXConfigMemBlock::IsDirty() { return E_NOTIMPL; }

STDMETHODIMP CCVXConfigMemBlock::Load(LPVOID pMem, ULONG cbSize)
{
    if (!pMem) return E_POINTER;
    Free();
    // A zero cbSize still allocates one byte, so an empty load succeeds with a non-null pointer
    // and a size of 0.
    BYTE* p = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, cbSize ? cbSize : 1));
    if (!p) return E_OUTOFMEMORY;
    memcpy(p, pMem, cbSize);
    m_pBytes = p;
    m_cbSize = cbSize;
    return S_OK;
}

STDMETHODIMP CCVXConfigMemBlock::Save(LPVOID pMem, BOOL, ULONG cbSize)
{
    if (!pMem) return E_POINTER;
    if (cbSize < m_cbSize) return HRESULT(ERROR_INSUFFICIENT_BUFFER);
    // Copies the stored size, not the caller's: a 100-byte block saved into a 256-byte buffer
    // leaves the last 156 bytes untouched.
    if (m_cbSize) memcpy(pMem, m_pBytes, m_cbSize);
    return S_OK;
}

STDMETHODIMP CCVXConfigMemBlock::GetSizeMax(ULONG* pCbSize)
{
    if (!pCbSize) return E_POINTER;
    *pCbSize = m_cbSize;
    return S_OK;
}

STDMETHODIMP CCVXConfigMemBlock::InitNew() { return E_FAIL; }

HRESULT CCVXConfigMemBlock::SerializeListToMemBlock(CObject* pList)
{
    if (!pList) return E_POINTER;
    Free();
    try {
        CMemFile file(1024);
        {
            // The archive buffers its output, so it must be flushed and closed before the file's
            // length is read.
            CArchive ar(&file, CArchive::store, 4096);
            pList->Serialize(ar);
            ar.Flush();
            ar.Close();
        }
        // Writing left the position at the end, where Read would find no data.
        file.SeekToBegin();
        ULONG cb = ULONG(file.GetLength());
        BYTE* p = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, cb ? cb : 1));
        if (!p) return E_OUTOFMEMORY;
        if (cb) file.Read(p, cb);
        m_pBytes = p;
        m_cbSize = cb;
    } catch (CException* e) {
        // MFC exceptions caught by pointer are released through Delete.
        e->Delete();
        Free();
        return E_UNEXPECTED;
    } catch (...) {
        Free();
        return E_UNEXPECTED;
    }
    return S_OK;
}
