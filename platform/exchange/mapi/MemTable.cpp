// The in-memory table and restriction evaluation.
#include "MemTable.h"

#include <mapitags.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <string>

namespace mapitable {

namespace {

// Answers MAPI table calls from rows held in memory. m_view lists the indexes into m_rows that
// pass the filter m_res, in the order given by m_sort; Restrict and SortTable change these and
// call Rebuild. Cursor and bookmarks are positions in m_view, and RowOut shapes a row to m_columns
// only when QueryRows fetches it. Matches evaluates restrictions, with FindInRow locating values
// and CompareValues ordering them. Methods that touch the table's state take m_lock, while
// Rebuild, Position and RowOut expect their caller to have dealt with that.
bool IsText(ULONG type) { return type == PT_STRING8 || type == PT_UNICODE; }

std::wstring TextOf(const SPropValue& v)
{
    if (PROP_TYPE(v.ulPropTag) == PT_UNICODE) return v.Value.lpszW ? v.Value.lpszW : L"";
    return mapimem::Widen(v.Value.lpszA);
}

int CompareText(const std::wstring& a, const std::wstring& b, bool ignoreCase)
{
    // The invariant locale keeps the order the same whatever the user's regional settings are.
    int r = CompareStringW(LOCALE_INVARIANT, ignoreCase ? NORM_IGNORECASE : 0, a.c_str(), static_cast<int>(a.size()),
                           b.c_str(), static_cast<int>(b.size()));
    return r - 2; // CSTR_LESS_THAN 1, CSTR_EQUAL 2, CSTR_GREATER_THAN 3
}

int CompareBytes(const SBinary& a, const SBinary& b)
{
    // Only the common length is compared first; if it is equal the shorter value sorts first, so
    // 01 02 comes before 01 02 00.
    int r = std::memcmp(a.lpb, b.lpb, std::min(a.cb, b.cb));
    if (r) return r < 0 ? -1 : 1;
    return a.cb < b.cb ? -1 : a.cb > b.cb ? 1 : 0;
}

template <class T>
int Cmp(T a, T b) { return a < b ? -1 : a > b ? 1 : 0; }

// Only the sign of c matters. An operator not listed here matches nothing.
bool Relop(ULONG relop, int c)
{
    switch (relop) {
    case RELOP_LT: return c < 0;
    case RELOP_LE: return c <= 0;
    case RELOP_GT: return c > 0;
    case RELOP_GE: return c >= 0;
    case RELOP_EQ: return c == 0;
    case RELOP_NE: return c != 0;
    default: return false;
    }
}

// The single values of a (possibly multi-valued) property, as SPropValues.
std::vector<SPropValue> Singles(const SPropValue& v)
{
    ULONG type = PROP_TYPE(v.ulPropTag);
    // A single-valued property is returned unchanged, so callers can loop over the result either
    // way.
    if (!(type & MV_FLAG)) return {v};
    // The entries are shallow: their strings and binary data still belong to v and must not be
    // used after it is gone.
    std::vector<SPropValue> out;
    // Dropping MV_FLAG gives the element type, so PT_MV_LONG 0x1003 becomes PT_LONG 0x0003 under
    // the same id.
    ULONG single = PROP_TAG(type & ~MV_FLAG, PROP_ID(v.ulPropTag));
    auto add = [&](auto setter, ULONG n) {
        for (ULONG i = 0; i < n; ++i) {
            SPropValue s{};
            s.ulPropTag = single;
            setter(s, i);
            out.push_back(s);
        }
    };
    switch (type) {
    case PT_MV_LONG: add([&](SPropValue& s, ULONG i) { s.Value.l = v.Value.MVl.lpl[i]; }, v.Value.MVl.cValues); break;
    case PT_MV_STRING8: add([&](SPropValue& s, ULONG i) { s.Value.lpszA = v.Value.MVszA.lppszA[i]; }, v.Value.MVszA.cValues); break;
    case PT_MV_UNICODE: add([&](SPropValue& s, ULONG i) { s.Value.lpszW = v.Value.MVszW.lppszW[i]; }, v.Value.MVszW.cValues); break;
    case PT_MV_BINARY: add([&](SPropValue& s, ULONG i) { s.Value.bin = v.Value.MVbin.lpbin[i]; }, v.Value.MVbin.cValues); break;
    case PT_MV_I8: add([&](SPropValue& s, ULONG i) { s.Value.li = v.Value.MVli.lpli[i]; }, v.Value.MVli.cValues); break;
    // Other multi-valued types yield no values, so a condition on them finds nothing to match.
    default: break;
    }
    return out;
}

// Tests one single value; Matches calls it for each element of a multi-valued property. Text of
// either width can be compared with text, binary only with binary, and other pairs fail.
bool ContentMatches(const SContentRestriction& r, const SPropValue& v)
{
    if (!r.lpProp) return false;
    ULONG level = r.ulFuzzyLevel;
    // The low 16 bits select the kind of match and the high bits are modifiers. A level of 0x10002
    // is a prefix match (2) that ignores case (0x10000).
    ULONG how = level & 0xFFFF;
    bool ignoreCase = (level & (FL_IGNORECASE | FL_LOOSE)) != 0;
    if (IsText(PROP_TYPE(v.ulPropTag)) && IsText(PROP_TYPE(r.lpProp->ulPropTag))) {
        std::wstring hay = TextOf(v), needle = TextOf(*r.lpProp);
        if (ignoreCase) {
            CharLowerBuffW(hay.data(), static_cast<DWORD>(hay.size()));
            CharLowerBuffW(needle.data(), static_cast<DWORD>(needle.size()));
        }
        if (how == FL_FULLSTRING) return hay == needle;
        // A needle longer than the text compares unequal here, and an empty one matches
        // everything.
        if (how == FL_PREFIX) return hay.compare(0, needle.size(), needle) == 0;
        return hay.find(needle) != std::wstring::npos;
    }
    if (PROP_TYPE(v.ulPropTag) == PT_BINARY && PROP_TYPE(r.lpProp->ulPropTag) == PT_BINARY) {
        const SBinary &h = v.Value.bin, &n = r.lpProp->Value.bin;
        if (how == FL_FULLSTRING) return CompareBytes(h, n) == 0;
        // Has to come before the memcmp below, which would otherwise read past the end of the
        // shorter value.
        if (n.cb > h.cb) return false;
        if (how == FL_PREFIX) return std::memcmp(h.lpb, n.lpb, n.cb) == 0;
        // When both values are empty the search returns the end pointer, which looks like no
        // match, so an empty needle is accepted separately.
        return std::search(h.lpb, h.lpb + h.cb, n.lpb, n.lpb + n.cb) != h.lpb + h.cb || n.cb == 0;
    }
    return false;
}

ULONG NextInstanceKey()
{
    // One counter serves all tables in the process, and being atomic it gives tables built on
    // different threads different keys.
    static std::atomic<ULONG> next{1};
    return next++;
}

} // namespace

// An exact tag wins at once. Otherwise the last entry with the same id is taken if it is not an
// error and the tag asks for no type, for text of the other width, or for the element type of a
// multi-valued property. Asking for 0x0037001F can thus return 0x0037001E, so callers must look at
// the type they get.
const SPropValue* FindInRow(ULONG n, const SPropValue* row, ULONG tag)
{
    const SPropValue* sameId = nullptr;
    for (ULONG i = 0; i < n; ++i) {
        ULONG t = row[i].ulPropTag;
        if (t == tag) return &row[i];
        if (PROP_ID(t) == PROP_ID(tag) && PROP_TYPE(t) != PT_ERROR &&
            (PROP_TYPE(tag) == PT_UNSPECIFIED || (IsText(PROP_TYPE(t)) && IsText(PROP_TYPE(tag))) ||
             ((PROP_TYPE(t) & MV_FLAG) && (PROP_TYPE(t) & ~MV_FLAG) == PROP_TYPE(tag))))
            sameId = &row[i];
    }
    return sameId;
}

// Returns a negative, zero or positive number. Values that cannot be compared give 0, which Relop
// would take as equal; the RES_PROPERTY case therefore skips unlike types beforehand.
int CompareValues(const SPropValue& a, const SPropValue& b)
{
    ULONG ta = PROP_TYPE(a.ulPropTag), tb = PROP_TYPE(b.ulPropTag);
    // Case is ignored here, for sorting as well as for property restrictions, so "Report" and
    // "report" are equal.
    if (IsText(ta) && IsText(tb)) return CompareText(TextOf(a), TextOf(b), true);
    if (ta != tb) return 0;
    switch (ta) {
    case PT_I2: return Cmp(a.Value.i, b.Value.i);
    case PT_LONG: return Cmp(a.Value.l, b.Value.l);
    // Any nonzero value is true, so 1 and 0xFFFF compare as equal.
    case PT_BOOLEAN: return Cmp(a.Value.b != 0, b.Value.b != 0);
    case PT_R4: return Cmp(a.Value.flt, b.Value.flt);
    case PT_DOUBLE: case PT_APPTIME: return Cmp(a.Value.dbl, b.Value.dbl);
    case PT_CURRENCY: return Cmp(a.Value.cur.int64, b.Value.cur.int64);
    case PT_I8: return Cmp(a.Value.li.QuadPart, b.Value.li.QuadPart);
    case PT_SYSTIME: return CompareFileTime(&a.Value.ft, &b.Value.ft);
    case PT_BINARY: return CompareBytes(a.Value.bin, b.Value.bin);
    // The GUIDs are ordered by their bytes in memory, which gives a consistent order but not that
    // of their printed form.
    case PT_CLSID:
        if (!a.Value.lpguid || !b.Value.lpguid) return 0;
        { int r = std::memcmp(a.Value.lpguid, b.Value.lpguid, sizeof(GUID)); return r < 0 ? -1 : r > 0 ? 1 : 0; }
    default: return 0;
    }
}

// Walks the restriction tree recursively for one row. An AND without parts is true and an OR
// without parts is false. A condition on a missing property is false, so a NOT around it is true.
bool Matches(const SRestriction& r, ULONG n, const SPropValue* row)
{
    switch (r.rt) {
    case RES_AND:
        for (ULONG i = 0; i < r.res.resAnd.cRes; ++i)
            if (!Matches(r.res.resAnd.lpRes[i], n, row)) return false;
        return true;
    case RES_OR:
        for (ULONG i = 0; i < r.res.resOr.cRes; ++i)
            if (Matches(r.res.resOr.lpRes[i], n, row)) return true;
        return false;
    case RES_NOT: return r.res.resNot.lpRes && !Matches(*r.res.resNot.lpRes, n, row);
    // A comment node only passes on the result of the restriction inside it, and lets every row
    // through when it has none.
    case RES_COMMENT: return !r.res.resComment.lpRes || Matches(*r.res.resComment.lpRes, n, row);
    case RES_EXIST: return FindInRow(n, row, r.res.resExist.ulPropTag) != nullptr;
    case RES_CONTENT: {
        const SPropValue* v = FindInRow(n, row, r.res.resContent.ulPropTag);
        if (!v) return false;
        for (const SPropValue& s : Singles(*v))
            if (ContentMatches(r.res.resContent, s)) return true;
        return false;
    }
    case RES_PROPERTY: {
        const SPropertyRestriction& p = r.res.resProperty;
        const SPropValue* v = FindInRow(n, row, p.ulPropTag);
        if (!v || !p.lpProp) return false;
        // A multi-valued column matches when any of its values does.
        for (const SPropValue& s : Singles(*v)) {
            ULONG ts = PROP_TYPE(s.ulPropTag), tr = PROP_TYPE(p.lpProp->ulPropTag);
            if (ts != tr && !(IsText(ts) && IsText(tr))) continue;
            if (Relop(p.relop, CompareValues(s, *p.lpProp))) return true;
        }
        return false;
    }
    case RES_COMPAREPROPS: {
        const SPropValue* a = FindInRow(n, row, r.res.resCompareProps.ulPropTag1);
        const SPropValue* b = FindInRow(n, row, r.res.resCompareProps.ulPropTag2);
        return a && b && Relop(r.res.resCompareProps.relop, CompareValues(*a, *b));
    }
    case RES_BITMASK: {
        const SPropValue* v = FindInRow(n, row, r.res.resBitMask.ulPropTag);
        // The lookup can also return another type, for instance when the tag names none, and only
        // PT_LONG has the bits to test.
        if (!v || PROP_TYPE(v->ulPropTag) != PT_LONG) return false;
        // With a value of 0x05 and a mask of 0x02 no bit is shared, so BMR_EQZ matches; with a
        // mask of 0x04 it does not.
        bool zero = (static_cast<ULONG>(v->Value.l) & r.res.resBitMask.ulMask) == 0;
        return r.res.resBitMask.relBMR == BMR_EQZ ? zero : !zero;
    }
    case RES_SIZE: {
        const SPropValue* v = FindInRow(n, row, r.res.resSize.ulPropTag);
        if (!v) return false;
        ULONG size = mapimem::ValueDataSize(*v);
        // Both sizes are unsigned, so subtracting them could not give a negative result; the order
        // is spelled out instead.
        return Relop(r.res.resSize.relop, size < r.res.resSize.cb ? -1 : size > r.res.resSize.cb ? 1 : 0);
    }
    default: return false;
    }
}

// Builds a table with all rows in the order given, no filter and no sorting, and the cursor on the
// first row.
HRESULT MemTable::Create(const std::vector<mapimem::PropArray>& rows, const std::vector<ULONG>& columns,
                         IMAPITable** out)
{
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    auto* t = new MemTable();
    t->m_rows = rows;
    for (auto& r : t->m_rows)
        if (!r.Find(PR_INSTANCE_KEY)) {
            // Rows that bring no instance key get one, so that callers can tell rows apart; its 4
            // bytes are the counter value.
            ULONG key = NextInstanceKey();
            if (FAILED(r.Set(mapimem::BinaryValue(PR_INSTANCE_KEY, &key, sizeof key)))) {
                // The table is reference counted, so it is given up with Release rather than
                // deleted.
                t->Release();
                return MAPI_E_NOT_ENOUGH_MEMORY;
            }
        }
    t->m_columns = columns;
    t->Rebuild();
    *out = t;
    return S_OK;
}

// Recomputes the view from scratch after the filter or sort order changes. The caller holds
// m_lock, except in Create, where nobody else has the table yet.
void MemTable::Rebuild()
{
    m_view.clear();
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (!m_res || Matches(*m_res.Get(), m_rows[i].Count(), m_rows[i].Data())) m_view.push_back(i);
    if (!m_sort.empty())
        std::stable_sort(m_view.begin(), m_view.end(), [&](size_t a, size_t b) {
            for (const SSortOrder& s : m_sort) {
                const SPropValue* va = FindInRow(m_rows[a].Count(), m_rows[a].Data(), s.ulPropTag);
                const SPropValue* vb = FindInRow(m_rows[b].Count(), m_rows[b].Data(), s.ulPropTag);
                // A row lacking the property sorts before those that have it. The sign is flipped
                // afterwards for a descending key, so there such rows come last.
                int c = !va && !vb ? 0 : !va ? -1 : !vb ? 1 : CompareValues(*va, *vb);
                if (s.ulOrder == TABLE_SORT_DESCEND) c = -c;
                if (c) return c < 0;
            }
            return false;
        });
    // Old positions mean nothing in the new view, so the cursor returns to the start and bookmarks
    // taken earlier become invalid.
    m_pos = 0;
    m_bookmarks.clear();
}

// Turns a bookmark into a view position between 0 and the row count. It returns false for a number
// that was never given out, was freed, or was dropped by Rebuild.
bool MemTable::Position(BOOKMARK bk, size_t& pos) const
{
    if (bk == BOOKMARK_BEGINNING) pos = 0;
    else if (bk == BOOKMARK_CURRENT) pos = m_pos;
    else if (bk == BOOKMARK_END) pos = m_view.size();
    else {
        auto it = m_bookmarks.find(bk);
        if (it == m_bookmarks.end()) return false;
        pos = std::min(it->second, m_view.size());
    }
    return true;
}

STDMETHODIMP MemTable::GetLastError(HRESULT, ULONG, LPMAPIERROR* err)
{
    // No extended error details are kept; a null result with S_OK tells the caller so.
    if (err) *err = nullptr;
    return S_OK;
}

STDMETHODIMP MemTable::GetStatus(ULONG* status, ULONG* type)
{
    // Each call finishes its work before returning, so there is never an operation in progress to
    // report.
    if (status) *status = TBLSTAT_COMPLETE;
    if (type) *type = TBLTYPE_SNAPSHOT;
    return S_OK;
}

STDMETHODIMP MemTable::SetColumns(LPSPropTagArray tags, ULONG)
{
    if (!tags) return MAPI_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(m_lock);
    // Takes effect at once, even if the caller asked for batching, and leaves view and cursor
    // alone. Columns no row has are accepted; RowOut answers them with an error value.
    m_columns.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
    return S_OK;
}

STDMETHODIMP MemTable::QueryColumns(ULONG flags, LPSPropTagArray* tags)
{
    if (!tags) return MAPI_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<ULONG> cols = m_columns;
    // The current columns come first, followed by the other tags found in the rows. Full tags are
    // compared, so one id stored with two types is listed twice.
    if (flags & TBL_ALL_COLUMNS) {
        for (auto& r : m_rows)
            for (ULONG i = 0; i < r.Count(); ++i) {
                ULONG t = r.Data()[i].ulPropTag;
                if (std::find(cols.begin(), cols.end(), t) == cols.end()) cols.push_back(t);
            }
    }
    void* p = nullptr;
    SCODE sc = MAPIAllocateBuffer(CbNewSPropTagArray(cols.size()), &p);
    if (FAILED(sc)) return sc;
    auto* a = static_cast<SPropTagArray*>(p);
    a->cValues = static_cast<ULONG>(cols.size());
    std::copy(cols.begin(), cols.end(), a->aulPropTag);
    *tags = a;
    return S_OK;
}

STDMETHODIMP MemTable::GetRowCount(ULONG, ULONG* count)
{
    if (!count) return MAPI_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(m_lock);
    *count = static_cast<ULONG>(m_view.size());
    return S_OK;
}

STDMETHODIMP MemTable::SeekRow(BOOKMARK origin, LONG count, LONG* sought)
{
    std::lock_guard<std::mutex> g(m_lock);
    size_t pos = 0;
    if (!Position(origin, pos)) return MAPI_E_INVALID_BOOKMARK;
    long long to = static_cast<long long>(pos) + count;
    // Moves beyond either end stop there and are not errors. From row 8 of 10, a count of 5 lands
    // on 10 and reports 2; from row 3, a count of -5 lands on 0 and reports -3.
    to = std::clamp<long long>(to, 0, static_cast<long long>(m_view.size()));
    if (sought) *sought = static_cast<LONG>(to - static_cast<long long>(pos));
    m_pos = static_cast<size_t>(to);
    return S_OK;
}

STDMETHODIMP MemTable::SeekRowApprox(ULONG num, ULONG den)
{
    if (!den) return MAPI_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(m_lock);
    // The product is formed in 64 bits so that it cannot overflow, and the division rounds down:
    // 1/3 of 10 rows is row 3. A fraction of one or more means the end.
    m_pos = num >= den ? m_view.size() : static_cast<size_t>(static_cast<unsigned long long>(num) * m_view.size() / den);
    return S_OK;
}

STDMETHODIMP MemTable::QueryPosition(ULONG* row, ULONG* num, ULONG* den)
{
    if (!row || !num || !den) return MAPI_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(m_lock);
    *row = static_cast<ULONG>(m_pos);
    *num = static_cast<ULONG>(m_pos);
    *den = static_cast<ULONG>(m_view.size());
    return S_OK;
}

// Moves the cursor to the first match, or leaves it untouched when there is none.
STDMETHODIMP MemTable::FindRow(LPSRestriction res, BOOKMARK origin, ULONG flags)
{
    if (!res) return MAPI_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(m_lock);
    size_t pos = 0;
    if (!Position(origin, pos)) return MAPI_E_INVALID_BOOKMARK;
    if (flags & DIR_BACKWARD) {
        // Backward search starts at the row before the origin: from 5 it tests 4 down to 0.
        // Forward search includes the origin row, so to find the next match the caller must first
        // step past the current one.
        for (size_t i = pos; i-- > 0;) {
            const auto& r = m_rows[m_view[i]];
            if (Matches(*res, r.Count(), r.Data())) { m_pos = i; return S_OK; }
        }
    } else {
        for (size_t i = pos; i < m_view.size(); ++i) {
            const auto& r = m_rows[m_view[i]];
            if (Matches(*res, r.Count(), r.Data())) { m_pos = i; return S_OK; }
        }
    }
    return MAPI_E_NOT_FOUND;
}

STDMETHODIMP MemTable::Restrict(LPSRestriction res, ULONG)
{
    std::lock_guard<std::mutex> g(m_lock);
    // The restriction is copied because it is evaluated again on later rebuilds. If copying fails,
    // the old filter and view stay in force.
    mapimem::Buffer<SRestriction> copy;
    SCODE sc = mapimem::CopyRestriction(res, copy.Out());
    if (FAILED(sc)) return sc;
    m_res = std::move(copy);
    Rebuild();
    return S_OK;
}

STDMETHODIMP MemTable::CreateBookmark(BOOKMARK* bk)
{
    if (!bk) return MAPI_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(m_lock);
    *bk = m_nextBookmark++;
    // The bookmark stores a position, not a row. Numbers only count up, so one that was freed is
    // not reused for the next.
    m_bookmarks[*bk] = m_pos;
    return S_OK;
}

STDMETHODIMP MemTable::FreeBookmark(BOOKMARK bk)
{
    std::lock_guard<std::mutex> g(m_lock);
    // The predefined bookmarks are not stored in the map, so freeing them does nothing and
    // succeeds.
    if (bk <= BOOKMARK_END) return S_OK;
    return m_bookmarks.erase(bk) ? S_OK : MAPI_E_INVALID_BOOKMARK;
}

STDMETHODIMP MemTable::SortTable(LPSSortOrderSet sort, ULONG)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_sort.clear();
    // Only the sort keys are kept, not the category counts; a null argument removes the sorting.
    if (sort) m_sort.assign(sort->aSort, sort->aSort + sort->cSorts);
    Rebuild();
    return S_OK;
}

STDMETHODIMP MemTable::QuerySortOrder(LPSSortOrderSet* sort)
{
    if (!sort) return MAPI_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(m_lock);
    void* p = nullptr;
    SCODE sc = MAPIAllocateBuffer(CbNewSSortOrderSet(m_sort.size()), &p);
    if (FAILED(sc)) return sc;
    auto* s = static_cast<SSortOrderSet*>(p);
    s->cSorts = static_cast<ULONG>(m_sort.size());
    // Categories are not supported, so these are zero whatever SortTable was given.
    s->cCategories = 0;
    s->cExpanded = 0;
    std::copy(m_sort.begin(), m_sort.end(), s->aSort);
    *sort = s;
    return S_OK;
}

// Fills one row with exactly one value per column, in column order. On failure lpProps stays null,
// leaving the caller nothing to free for this row.
SCODE MemTable::RowOut(const mapimem::PropArray& row, SRow& out) const
{
    out.ulAdrEntryPad = 0;
    out.cValues = static_cast<ULONG>(m_columns.size());
    out.lpProps = nullptr;
    void* p = nullptr;
    // At least one element is allocated, so a table without columns still yields a real buffer.
    SCODE sc = MAPIAllocateBuffer(static_cast<ULONG>(std::max<size_t>(1, m_columns.size()) * sizeof(SPropValue)), &p);
    if (FAILED(sc)) return sc;
    auto* vals = static_cast<SPropValue*>(p);
    for (size_t i = 0; i < m_columns.size(); ++i) {
        ULONG tag = m_columns[i];
        const SPropValue* v = FindInRow(row.Count(), row.Data(), tag);
        if (!v) {
            // A missing value keeps its slot as a PT_ERROR entry, so index i in the result still
            // belongs to column i.
            vals[i] = {};
            vals[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
            vals[i].Value.err = MAPI_E_NOT_FOUND;
            continue;
        }
        // A column without a type takes the type of the stored value; otherwise the column's own
        // type decides.
        ULONG want = PROP_TYPE(tag) == PT_UNSPECIFIED ? PROP_TYPE(v->ulPropTag) : PROP_TYPE(tag);
        if (want != PROP_TYPE(v->ulPropTag) && IsText(want)) {
            std::wstring w = TextOf(*v);
            vals[i] = {};
            vals[i].ulPropTag = PROP_TAG(want, PROP_ID(tag));
            BYTE* s = nullptr;
            if (want == PT_UNICODE) {
                sc = mapimem::CopyBytes(w.c_str(), static_cast<ULONG>((w.size() + 1) * sizeof(wchar_t)), p, &s);
                vals[i].Value.lpszW = reinterpret_cast<LPWSTR>(s);
            } else {
                std::string a = mapimem::Narrow(w.c_str());
                sc = mapimem::CopyBytes(a.c_str(), static_cast<ULONG>(a.size() + 1), p, &s);
                vals[i].Value.lpszA = reinterpret_cast<LPSTR>(s);
            }
        } else if (want != PROP_TYPE(v->ulPropTag)) {
            // A single-valued column over a multi-valued property: its first value.
            SPropValue one{};
            // The error is prepared first and remains if the multi-valued property has no
            // elements.
            one.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
            one.Value.err = MAPI_E_NOT_FOUND;
            if (auto singles = Singles(*v); !singles.empty()) one = singles.front();
            sc = mapimem::CopyValue(vals[i], one, p);
        } else {
            sc = mapimem::CopyValue(vals[i], *v, p);
        }
        if (FAILED(sc)) {
            // p is the only thing released here, just as FreeProws releases only lpProps for a
            // row; the copy calls above are handed p for this reason.
            MAPIFreeBuffer(p);
            return sc;
        }
    }
    out.lpProps = vals;
    return S_OK;
}

// A positive count reads forward from the cursor and a negative one takes the rows before it,
// still in view order. At 5, a count of -3 returns rows 2, 3 and 4 and leaves the cursor at 2. At
// the end of the view the result is an empty set with S_OK.
STDMETHODIMP MemTable::QueryRows(LONG count, ULONG flags, LPSRowSet* rows)
{
    if (!rows) return MAPI_E_INVALID_PARAMETER;
    *rows = nullptr;
    std::lock_guard<std::mutex> g(m_lock);
    size_t from = m_pos, to = m_pos;
    if (count >= 0) to = std::min(m_view.size(), m_pos + static_cast<size_t>(count));
    else from = m_pos > static_cast<size_t>(-static_cast<long long>(count)) ? m_pos - static_cast<size_t>(-static_cast<long long>(count)) : 0;
    size_t n = to - from;
    void* p = nullptr;
    SCODE sc = MAPIAllocateBuffer(CbNewSRowSet(n), &p);
    if (FAILED(sc)) return sc;
    auto* rs = static_cast<SRowSet*>(p);
    // Raised only after a row is complete, so the cleanup below frees finished rows and never
    // touches the one that failed.
    rs->cRows = 0;
    for (size_t i = 0; i < n; ++i) {
        sc = RowOut(m_rows[m_view[from + i]], rs->aRow[i]);
        if (FAILED(sc)) {
            for (ULONG j = 0; j < rs->cRows; ++j) MAPIFreeBuffer(rs->aRow[j].lpProps);
            MAPIFreeBuffer(rs);
            return sc;
        }
        rs->cRows = static_cast<ULONG>(i + 1);
    }
    // Reached only when all rows were built, so a failed call leaves the cursor where it was.
    if (!(flags & TBL_NOADVANCE)) m_pos = count >= 0 ? to : from;
    *rows = rs;
    return S_OK;
}

STDMETHODIMP MemTable::WaitForCompletion(ULONG, ULONG, ULONG* status)
{
    // There is nothing to wait for, so the timeout is ignored.
    if (status) *status = TBLSTAT_COMPLETE;
    return S_OK;
}

} // namespace mapitable
