// The engine's end-of-life check, run after the engine's initialisation:
// the levels the engine reported in its tag-565 block, overridden by the
// product values "ProductEOL" and "EngineEOL", handed to a receiver with the
// notice text of each level. The body-scan DLL reports them as events, the
// update service as its own notices. Any thread.
#pragma once

#include <afx.h>
#include "Torscan32.h"

class CEngineEolReceiver {
public:
    virtual ~CEngineEolReceiver() = default;
    // Level 1, 2 or 3; alert 1725 for levels 1 and 2, 1726 for level 3.
    virtual void ProductNotice(void* pContext, const AVEolBlock& block, const CString& strText, DWORD dwAlert) = 0;
    virtual void EngineNotice(void* pContext, const AVEolBlock& block, const CString& strText, DWORD dwAlert) = 0;
};

// 0x80040804 when the low 16 bits of the initialisation's result are 12,
// else 0. Texts: engine levels 1..3 from string ids nFirstId..nFirstId+2,
// product levels from nFirstId+3..nFirstId+5, of hResources.
HRESULT CheckEngineEndOfLife(DWORD dwInitResult, AVEolBlock& block, UINT nFirstId, HINSTANCE hResources,
                             CEngineEolReceiver& receiver, void* pContext);
