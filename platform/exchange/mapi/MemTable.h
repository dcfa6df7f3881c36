// An IMAPITable over rows held in memory (a snapshot taken when the table
// is made): columns, restriction, sort order, cursor and bookmarks. Also the
// value comparison and restriction evaluation that other objects use (the
// address book's lookups). A table locks itself; any thread may call it.
#pragma once
#include "MapiCom.h"
#include "MapiMem.h"

#include <map>
#include <mutex>
#include <vector>

namespace mapitable {

// The value of `tag` in a row: the same tag, the same id in the other text
// type, or any type for PT_UNSPECIFIED; null when absent.
const SPropValue* FindInRow(ULONG n, const SPropValue* row, ULONG tag);
// Orders two values of one property (text without case, binaries by bytes
// then length). Values of types that do not compare are equal.
int CompareValues(const SPropValue& a, const SPropValue& b);
// Evaluates a restriction on one row. RES_SUBRESTRICTION matches nothing
// here (rows in memory carry no sub-objects).
bool Matches(const SRestriction& res, ULONG n, const SPropValue* row);

class MemTable : public mapicom::ComObject<IMAPITable> {
public:
    // A table over copies of `rows`; `columns` are its default columns. A
    // row without PR_INSTANCE_KEY gets one of its own.
    static HRESULT Create(const std::vector<mapimem::PropArray>& rows, const std::vector<ULONG>& columns,
                          IMAPITable** out);

    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR* err) override;
    STDMETHODIMP Advise(ULONG, LPMAPIADVISESINK, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP Unadvise(ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetStatus(ULONG* status, ULONG* type) override;
    STDMETHODIMP SetColumns(LPSPropTagArray tags, ULONG flags) override;
    STDMETHODIMP QueryColumns(ULONG flags, LPSPropTagArray* tags) override;
    STDMETHODIMP GetRowCount(ULONG flags, ULONG* count) override;
    STDMETHODIMP SeekRow(BOOKMARK origin, LONG count, LONG* sought) override;
    STDMETHODIMP SeekRowApprox(ULONG num, ULONG den) override;
    STDMETHODIMP QueryPosition(ULONG* row, ULONG* num, ULONG* den) override;
    STDMETHODIMP FindRow(LPSRestriction res, BOOKMARK origin, ULONG flags) override;
    STDMETHODIMP Restrict(LPSRestriction res, ULONG flags) override;
    STDMETHODIMP CreateBookmark(BOOKMARK* bk) override;
    STDMETHODIMP FreeBookmark(BOOKMARK bk) override;
    STDMETHODIMP SortTable(LPSSortOrderSet sort, ULONG flags) override;
    STDMETHODIMP QuerySortOrder(LPSSortOrderSet* sort) override;
    STDMETHODIMP QueryRows(LONG count, ULONG flags, LPSRowSet* rows) override;
    STDMETHODIMP Abort() override { return S_OK; }
    STDMETHODIMP ExpandRow(ULONG, LPBYTE, ULONG, ULONG, LPSRowSet*, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP CollapseRow(ULONG, LPBYTE, ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP WaitForCompletion(ULONG, ULONG, ULONG* status) override;
    STDMETHODIMP GetCollapseState(ULONG, ULONG, LPBYTE, ULONG*, LPBYTE*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SetCollapseState(ULONG, ULONG, LPBYTE, BOOKMARK*) override { return MAPI_E_NO_SUPPORT; }

protected:
    MemTable() = default;
    bool Supports(REFIID riid) const override { return IsEqualIID(riid, IID_IMAPITable); }

private:
    void Rebuild(); // the view from rows, restriction and sort; cursor to the start
    bool Position(BOOKMARK bk, size_t& pos) const;
    SCODE RowOut(const mapimem::PropArray& row, SRow& out) const;

    mutable std::mutex m_lock;
    std::vector<mapimem::PropArray> m_rows;
    std::vector<size_t> m_view; // indices into m_rows
    std::vector<ULONG> m_columns;
    mapimem::Buffer<SRestriction> m_res;
    std::vector<SSortOrder> m_sort;
    size_t m_pos = 0;
    std::map<BOOKMARK, size_t> m_bookmarks;
    BOOKMARK m_nextBookmark = 3;
};

} // namespace mapitable
