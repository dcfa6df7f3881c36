// CCVXConfigMemBlock: one list of the configuration as its archive image,
// handed to the plug-in through IPersistMemory. A plain byte container
// made by the configuration wrapper only (no class object). Lives in the
// server's single-threaded apartment.
#pragma once

#include "MarloCfg.h"
#include "cvxatl/Object.h"

#include <afx.h>

class CCVXConfigMemBlock : public cvxatl::ObjectRoot, public ICVXConfigMemBlock, public IPersistMemory {
public:
    CCVXConfigMemBlock() = default;
    virtual ~CCVXConfigMemBlock();

    BEGIN_COM_MAP(CCVXConfigMemBlock)
    COM_INTERFACE_ENTRY(ICVXConfigMemBlock)
    COM_INTERFACE_ENTRY(IPersistMemory)
    END_COM_MAP()

    // IPersist
    STDMETHOD(GetClassID)(CLSID* pClassID) override;
    // IPersistMemory
    STDMETHOD(IsDirty)() override;
    STDMETHOD(Load)(LPVOID pMem, ULONG cbSize) override;
    STDMETHOD(Save)(LPVOID pMem, BOOL fClearDirty, ULONG cbSize) override;
    STDMETHOD(GetSizeMax)(ULONG* pCbSize) override;
    STDMETHOD(InitNew)() override;

    // The list's image (its Serialize writes it) as the block's bytes.
    virtual HRESULT SerializeListToMemBlock(CObject* pList);

private:
    void Free();

    BYTE* m_pBytes = nullptr;
    ULONG m_cbSize = 0;
};
