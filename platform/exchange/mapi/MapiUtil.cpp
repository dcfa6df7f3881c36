// The exported helpers over rows, address lists and single properties.
#include "MapiMem.h"

#include <mapiutil.h>
#include <mapival.h>

// Helpers that free MAPI structures, run a table query in one call, and read or write a single
// property. Row sets and address lists are freed from the inside out, because each entry's
// property array is an allocation of its own. HrQueryAllRows sets up the table before counting and
// fetching, and the one-property helpers turn an error reported for the property into a plain
// HRESULT.
STDAPI_(void) FreeProws(LPSRowSet lpRows)
{
    if (!lpRows) return;
    for (ULONG i = 0; i < lpRows->cRows; ++i) MAPIFreeBuffer(lpRows->aRow[i].lpProps);
    MAPIFreeBuffer(lpRows);
}

// A row set is bad when it is missing or a row claims values it has not.
STDAPI_(WINBOOL) FBadRowSet(LPSRowSet lpRowSet)
{
    if (!lpRowSet) return TRUE;
    for (ULONG i = 0; i < lpRowSet->cRows; ++i)
        if (lpRowSet->aRow[i].cValues && !lpRowSet->aRow[i].lpProps) return TRUE;
    return FALSE;
}

STDAPI_(void) FreePadrlist(LPADRLIST lpAdrlist)
{
    if (!lpAdrlist) return;
    for (ULONG i = 0; i < lpAdrlist->cEntries; ++i) MAPIFreeBuffer(lpAdrlist->aEntries[i].rgPropVals);
    MAPIFreeBuffer(lpAdrlist);
}

// Columns, filter and sort order are each left as they are when their argument is null; those
// given stay set on the table afterwards.
STDAPI HrQueryAllRows(LPMAPITABLE lpTable, LPSPropTagArray lpPropTags, LPSRestriction lpRestriction,
                      LPSSortOrderSet lpSortOrderSet, LONG crowsMax, LPSRowSet* lppRows)
{
    if (!lpTable || !lppRows) return MAPI_E_INVALID_PARAMETER;
    *lppRows = nullptr;
    HRESULT hr = S_OK;
    if (lpPropTags && FAILED(hr = lpTable->SetColumns(lpPropTags, TBL_BATCH))) return hr;
    if (lpRestriction && FAILED(hr = lpTable->Restrict(lpRestriction, TBL_BATCH))) return hr;
    if (lpSortOrderSet && FAILED(hr = lpTable->SortTable(lpSortOrderSet, TBL_BATCH))) return hr;
    if (FAILED(hr = lpTable->SeekRow(BOOKMARK_BEGINNING, 0, nullptr))) return hr;
    ULONG count = 0;
    // Counted after Restrict, so the limit applies to the rows that pass the filter.
    if (FAILED(hr = lpTable->GetRowCount(0, &count))) return hr;
    // A crowsMax of 0 or less means no limit. With 50 and 51 matching rows the call fails before a
    // row is fetched.
    if (crowsMax > 0 && count > static_cast<ULONG>(crowsMax)) return MAPI_E_TABLE_TOO_BIG;
    // An empty table is asked for 1 row instead of 0, so the caller still gets a row set, with no
    // rows in it.
    return lpTable->QueryRows(count ? static_cast<LONG>(count) : 1, 0, lppRows);
}

// Returns a pointer into the caller's array, not a copy.
STDAPI_(LPSPropValue) PpropFindProp(LPSPropValue lpPropArray, ULONG cValues, ULONG ulPropTag)
{
    if (!lpPropArray) return nullptr;
    for (ULONG i = 0; i < cValues; ++i) {
        ULONG t = lpPropArray[i].ulPropTag;
        // A tag of type PT_UNSPECIFIED matches on the id alone: 0x00370000 finds 0x0037001F.
        // Otherwise the type must be equal too.
        if (t == ulPropTag || (PROP_TYPE(ulPropTag) == PT_UNSPECIFIED && PROP_ID(t) == PROP_ID(ulPropTag)))
            return &lpPropArray[i];
    }
    return nullptr;
}

STDAPI HrGetOneProp(LPMAPIPROP lpMapiProp, ULONG ulPropTag, LPSPropValue* lppProp)
{
    if (!lpMapiProp || !lppProp) return MAPI_E_INVALID_PARAMETER;
    *lppProp = nullptr;
    SizedSPropTagArray(1, tags) = {1, {ulPropTag}};
    ULONG n = 0;
    LPSPropValue v = nullptr;
    HRESULT hr = lpMapiProp->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, &v);
    if (FAILED(hr)) return hr;
    // GetProps can succeed and still deliver a PT_ERROR value in place of the property, so the
    // type has to be checked as well.
    if (!v || n != 1 || PROP_TYPE(v->ulPropTag) == PT_ERROR) {
        // The code is taken out before the buffer holding it is freed.
        HRESULT err = v && n == 1 ? v->Value.err : MAPI_E_NOT_FOUND;
        MAPIFreeBuffer(v);
        return err;
    }
    *lppProp = v;
    return S_OK;
}

STDAPI HrSetOneProp(LPMAPIPROP lpMapiProp, LPSPropValue lpProp)
{
    if (!lpMapiProp || !lpProp) return MAPI_E_INVALID_PARAMETER;
    LPSPropProblemArray problems = nullptr;
    HRESULT hr = lpMapiProp->SetProps(1, lpProp, &problems);
    // SetProps can succeed overall while listing a problem for a property; with one property sent,
    // the first entry is the one that counts.
    if (SUCCEEDED(hr) && problems && problems->cProblem) hr = problems->aProblem[0].scode;
    MAPIFreeBuffer(problems);
    return hr;
}

STDAPI_(ULONG) UlRelease(LPVOID lpUnknown)
{
    return lpUnknown ? static_cast<IUnknown*>(lpUnknown)->Release() : 0;
}

STDAPI_(ULONG) UlAddRef(LPVOID lpUnknown)
{
    return lpUnknown ? static_cast<IUnknown*>(lpUnknown)->AddRef() : 0;
}

// Notifications are delivered on their own threads, so nothing waits for
// the caller's thread.
STDAPI HrDispatchNotifications(ULONG)
{
    return S_OK;
}
