// The in-memory property set.
#include "PropBag.h"

#include <cstring>

namespace mapiprop {

namespace {

// Holds one value per property id and serves it through the bag's calls, turning 8-bit and Unicode
// text into each other on the way out through CopyAs. Writes meet in SetLocked, while SetProps and
// DeleteProps first sift out read-only ids and gather refusals for NewProblems. Methods here that
// touch the maps take m_lock themselves. A property stream works on its own bytes and reaches the
// bag again only at commit, through Set or SetBinary. CopyBagTo likewise works from a snapshot
// taken by All.
bool IsText(ULONG type) { return type == PT_STRING8 || type == PT_UNICODE; }

// Copies `stored` as type `want` into `dst` (strings allocated on parent).
SCODE CopyAs(SPropValue& dst, const SPropValue& stored, ULONG wantTag, void* parent)
{
    ULONG have = PROP_TYPE(stored.ulPropTag), want = PROP_TYPE(wantTag);
    // Only text is converted. Any other mismatch would be copied under its stored type, so
    // GetProps and Get rule it out before calling.
    if (have == want || !IsText(have) || !IsText(want)) return mapimem::CopyValue(dst, stored, parent);
    dst.ulPropTag = PROP_TAG(want, PROP_ID(stored.ulPropTag));
    dst.dwAlignPad = 0;
    if (want == PT_UNICODE) {
        std::wstring w = mapimem::Widen(stored.Value.lpszA);
        BYTE* p = nullptr;
        // The size is in bytes and includes the terminator: "abc" takes (3 + 1) * 2 = 8 bytes.
        SCODE sc = mapimem::CopyBytes(w.c_str(), static_cast<ULONG>((w.size() + 1) * sizeof(wchar_t)), parent, &p);
        dst.Value.lpszW = reinterpret_cast<LPWSTR>(p);
        return sc;
    }
    std::string a = mapimem::Narrow(stored.Value.lpszW);
    BYTE* p = nullptr;
    SCODE sc = mapimem::CopyBytes(a.c_str(), static_cast<ULONG>(a.size() + 1), parent, &p);
    dst.Value.lpszA = reinterpret_cast<LPSTR>(p);
    return sc;
}

SCODE NewProblems(const std::vector<SPropProblem>& list, SPropProblemArray** out)
{
    // A caller that passes no pointer gets S_OK even if some properties were refused.
    if (!out) return S_OK;
    *out = nullptr;
    // With nothing to report the pointer stays null, so callers must test it before reading
    // cProblem.
    if (list.empty()) return S_OK;
    void* p = nullptr;
    SCODE sc = MAPIAllocateBuffer(CbNewSPropProblemArray(list.size()), &p);
    if (FAILED(sc)) return sc;
    auto* a = static_cast<SPropProblemArray*>(p);
    a->cProblem = static_cast<ULONG>(list.size());
    std::memcpy(a->aProblem, list.data(), list.size() * sizeof(SPropProblem));
    *out = a;
    return S_OK;
}

} // namespace

// Returns one slot per requested tag, in the order asked, or every value in ascending id order
// when tags is null. The strings hang on the array, so a single MAPIFreeBuffer releases the lot.
HRESULT PropBag::GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count, SPropValue** out) const
{
    if (!count || !out) return MAPI_E_INVALID_PARAMETER;
    *count = 0;
    *out = nullptr;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    std::vector<ULONG> want;
    if (tags) {
        want.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
    } else {
        for (auto& [id, v] : m_values) {
            ULONG t = v.Data()->ulPropTag;
            if ((flags & MAPI_UNICODE) && PROP_TYPE(t) == PT_STRING8) t = PROP_TAG(PT_UNICODE, id);
            want.push_back(t);
        }
    }
    SPropValue* arr = nullptr;
    // An empty request still allocates one element, so success gives a non-null array with a count
    // of 0.
    SCODE sc = MAPIAllocateBuffer(static_cast<ULONG>((want.empty() ? 1 : want.size()) * sizeof(SPropValue)),
                                  reinterpret_cast<void**>(&arr));
    if (FAILED(sc)) return sc;
    bool errors = false;
    for (size_t i = 0; i < want.size(); ++i) {
        ULONG tag = want[i];
        auto it = m_values.find(PROP_ID(tag));
        const SPropValue* v = it == m_values.end() ? nullptr : it->second.Data();
        ULONG type = PROP_TYPE(tag);
        // Settles the type before the fit test. A stored PT_STRING8 becomes PT_UNICODE with
        // MAPI_UNICODE and stays PT_STRING8 without it; CopyAs then acts on the settled tag.
        if (v && type == PT_UNSPECIFIED)
            tag = (flags & MAPI_UNICODE) && PROP_TYPE(v->ulPropTag) == PT_STRING8 ? PROP_TAG(PT_UNICODE, PROP_ID(tag))
                                                                                : v->ulPropTag;
        // The two text types fit each other, others must match exactly. Asking PT_LONG of a
        // PT_BINARY value is answered as if the value were missing.
        bool fits = v && (PROP_TYPE(tag) == PROP_TYPE(v->ulPropTag) ||
                          (IsText(PROP_TYPE(tag)) && IsText(PROP_TYPE(v->ulPropTag))));
        if (!fits) {
            arr[i] = {};
            // The id is kept in the error tag, so the caller can still tell which property the
            // slot stands for.
            arr[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
            arr[i].Value.err = MAPI_E_NOT_FOUND;
            errors = true;
            continue;
        }
        sc = CopyAs(arr[i], *v, tag, arr);
        if (FAILED(sc)) {
            // Frees the strings already copied for earlier slots too, as arr is their parent.
            MAPIFreeBuffer(arr);
            return sc;
        }
    }
    *count = static_cast<ULONG>(want.size());
    *out = arr;
    // MAPI_W_ERRORS_RETURNED is a success code that FAILED() does not catch; callers must check
    // each slot for PT_ERROR.
    return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT PropBag::GetPropList(ULONG flags, SPropTagArray** out) const
{
    if (!out) return MAPI_E_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    void* p = nullptr;
    // Sized under the lock, so the number of values cannot change before the loop fills the array.
    SCODE sc = MAPIAllocateBuffer(CbNewSPropTagArray(m_values.size()), &p);
    if (FAILED(sc)) return sc;
    auto* a = static_cast<SPropTagArray*>(p);
    a->cValues = 0;
    for (auto& [id, v] : m_values) {
        ULONG t = v.Data()->ulPropTag;
        if ((flags & MAPI_UNICODE) && PROP_TYPE(t) == PT_STRING8) t = PROP_TAG(PT_UNICODE, id);
        a->aulPropTag[a->cValues++] = t;
    }
    *out = a;
    return S_OK;
}

HRESULT PropBag::SetProps(ULONG n, const SPropValue* values, SPropProblemArray** problems)
{
    if (problems) *problems = nullptr;
    if (n && !values) return MAPI_E_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    std::vector<SPropProblem> list;
    // Values are applied one by one without rollback: a refused value does not undo or stop the
    // others. If an id occurs twice, the later value wins.
    for (ULONG i = 0; i < n; ++i) {
        const SPropValue& v = values[i];
        ULONG type = PROP_TYPE(v.ulPropTag);
        SCODE sc = S_OK;
        // These types describe a request or a result, not data that can be stored.
        if (type == PT_ERROR || type == PT_UNSPECIFIED || type == PT_NULL || PROP_ID(v.ulPropTag) == 0)
            sc = MAPI_E_INVALID_PARAMETER;
        else if (m_readOnly.count(PROP_ID(v.ulPropTag)))
            sc = MAPI_E_COMPUTED;
        else
            sc = SetLocked(v);
        // Running out of memory ends the call without a problem list; values set before this one
        // stay set.
        if (sc == MAPI_E_NOT_ENOUGH_MEMORY) return sc;
        if (FAILED(sc)) list.push_back({i, v.ulPropTag, sc});
    }
    return NewProblems(list, problems);
}

HRESULT PropBag::DeleteProps(const SPropTagArray* tags, SPropProblemArray** problems)
{
    if (problems) *problems = nullptr;
    if (!tags) return MAPI_E_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    std::vector<SPropProblem> list;
    // Matching is by id, whatever type the tag carries. A tag listed twice is deleted once and
    // then reported as MAPI_E_NOT_FOUND.
    for (ULONG i = 0; i < tags->cValues; ++i) {
        ULONG tag = tags->aulPropTag[i];
        if (m_readOnly.count(PROP_ID(tag))) list.push_back({i, tag, MAPI_E_COMPUTED});
        else if (m_values.erase(PROP_ID(tag))) m_dirty = true;
        else list.push_back({i, tag, MAPI_E_NOT_FOUND});
    }
    return NewProblems(list, problems);
}

// The caller must hold m_lock. The copy is made before the map is touched, so a failure leaves the
// old value and m_dirty as they were. The key is the id alone, so a PT_UNICODE value replaces a
// PT_STRING8 one instead of joining it.
SCODE PropBag::SetLocked(const SPropValue& v)
{
    mapimem::PropArray one;
    SCODE sc = one.Assign(1, &v);
    if (FAILED(sc)) return sc;
    m_values[PROP_ID(v.ulPropTag)] = std::move(one);
    m_dirty = true;
    return S_OK;
}

SCODE PropBag::Set(const SPropValue& v)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return SetLocked(v);
}

SCODE PropBag::SetLong(ULONG tag, LONG v) { return Set(mapimem::LongValue(tag, v)); }
SCODE PropBag::SetString(ULONG tag, const char* s) { return Set(mapimem::StringValue(tag, s ? s : "")); }
SCODE PropBag::SetBinary(ULONG tag, const void* data, ULONG cb) { return Set(mapimem::BinaryValue(tag, data, cb)); }

bool PropBag::Remove(ULONG tag)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Removing an absent id does not mark the bag dirty.
    if (!m_values.erase(PROP_ID(tag))) return false;
    m_dirty = true;
    return true;
}

mapimem::PropArray PropBag::Get(ULONG tag) const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    auto it = m_values.find(PROP_ID(tag));
    if (it == m_values.end()) return {};
    const SPropValue& v = *it->second.Data();
    ULONG want = PROP_TYPE(tag);
    if (want == PT_UNSPECIFIED || want == PROP_TYPE(v.ulPropTag)) return it->second;
    if (!IsText(want) || !IsText(PROP_TYPE(v.ulPropTag))) return {};
    SPropValue* p = nullptr;
    // The temporary value is also the parent of the converted string. Assign takes its copy before
    // the free releases both, and a failed conversion returns an empty array, just as a missing
    // value does.
    if (FAILED(MAPIAllocateBuffer(sizeof(SPropValue), reinterpret_cast<void**>(&p)))) return {};
    mapimem::PropArray r;
    if (SUCCEEDED(CopyAs(*p, v, tag, p))) r.Assign(1, p);
    MAPIFreeBuffer(p);
    return r;
}

bool PropBag::Has(ULONG tag) const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Looks at the id only, so this can be true while Get with another type finds nothing.
    return m_values.count(PROP_ID(tag)) != 0;
}

std::string PropBag::GetString(ULONG tag) const
{
    mapimem::PropArray v = Get(PROP_TAG(PT_STRING8, PROP_ID(tag)));
    return v.Count() && v.Data()->Value.lpszA ? std::string(v.Data()->Value.lpszA) : std::string();
}

LONG PropBag::GetLong(ULONG tag, LONG def) const
{
    // Unlike GetString and GetBytes, this keeps the type in the tag. Pass a PT_LONG tag: a value
    // of another type then gives def, and Value.l is the member that was filled.
    mapimem::PropArray v = Get(tag);
    return v.Count() ? v.Data()->Value.l : def;
}

std::vector<uint8_t> PropBag::GetBytes(ULONG tag) const
{
    mapimem::PropArray v = Get(PROP_TAG(PT_BINARY, PROP_ID(tag)));
    if (!v.Count() || !v.Data()->Value.bin.cb) return {};
    const SBinary& b = v.Data()->Value.bin;
    return std::vector<uint8_t>(b.lpb, b.lpb + b.cb);
}

mapimem::PropArray PropBag::All() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    std::vector<SPropValue> all;
    // These are shallow copies pointing into m_values, so the lock must stay held until the
    // returned array has made its own.
    for (auto& [id, v] : m_values) all.push_back(*v.Data());
    return mapimem::PropArray(static_cast<ULONG>(all.size()), all.data());
}

void PropBag::Clear()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Read-only marks survive, and the emptied bag counts as unchanged.
    m_values.clear();
    m_dirty = false;
}

void PropBag::SetReadOnly(ULONG tag)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_readOnly.insert(PROP_ID(tag));
}

bool PropBag::IsReadOnly(ULONG tag) const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_readOnly.count(PROP_ID(tag)) != 0;
}

HRESULT OpenPropertyStream(PropBag& bag, IUnknown* owner, ULONG tag, ULONG flags, IStream** out)
{
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    ULONG type = PROP_TYPE(tag);
    if (type != PT_BINARY && type != PT_STRING8 && type != PT_UNICODE) return MAPI_E_NO_SUPPORT;
    std::vector<uint8_t> data;
    // MAPI_CREATE alone starts empty even if a value exists. With STREAM_APPEND the old bytes are
    // loaded, and a missing value is then no error.
    if (!(flags & MAPI_CREATE) || (flags & STREAM_APPEND)) {
        mapimem::PropArray v = bag.Get(tag);
        if (!v.Count()) {
            if (!(flags & MAPI_CREATE)) return MAPI_E_NOT_FOUND;
        } else if (type == PT_BINARY) {
            const SBinary& b = v.Data()->Value.bin;
            data.assign(b.lpb, b.lpb + b.cb);
        } else {
            // Text streams carry no terminating NUL.
            const SPropValue& s = *v.Data();
            const uint8_t* p = type == PT_STRING8 ? reinterpret_cast<const uint8_t*>(s.Value.lpszA)
                                                  : reinterpret_cast<const uint8_t*>(s.Value.lpszW);
            // A length in bytes: "abc" gives 3 for PT_STRING8 and 6 for PT_UNICODE.
            size_t n = type == PT_STRING8 ? std::strlen(s.Value.lpszA) : wcslen(s.Value.lpszW) * sizeof(wchar_t);
            data.assign(p, p + n);
        }
    }
    mapicom::MemStream::CommitFn commit;
    if (flags & (MAPI_CREATE | MAPI_MODIFY)) {
        // The lambda holds the bag by plain pointer, so owner must be the object whose lifetime
        // covers the bag.
        auto keep = mapicom::Ref<IUnknown>::Share(owner);
        PropBag* target = &bag;
        commit = [keep, target, tag, type](const std::vector<uint8_t>& bytes) -> HRESULT {
            if (type == PT_BINARY)
                return target->SetBinary(tag, bytes.data(), static_cast<ULONG>(bytes.size()));
            std::vector<uint8_t> z(bytes);
            // Puts back the terminator that the stream lacks. For PT_UNICODE an odd length is
            // first evened out: 5 bytes become 5 + 1 + 2 = 8, and 6 also become 8. For PT_STRING8,
            // 3 become 4.
            z.resize(z.size() + (type == PT_UNICODE ? (z.size() & 1) + sizeof(wchar_t) : 1), 0);
            SPropValue v{};
            v.ulPropTag = tag;
            if (type == PT_STRING8) v.Value.lpszA = reinterpret_cast<LPSTR>(z.data());
            else v.Value.lpszW = reinterpret_cast<LPWSTR>(z.data());
            return target->Set(v);
        };
    }
    *out = mapicom::MemStream::Create(std::move(data), std::move(commit));
    return S_OK;
}

HRESULT CopyBagTo(const PropBag& src, const SPropTagArray* exclude, const SPropTagArray* include, IMAPIProp* dest,
                  ULONG flags, SPropProblemArray** problems)
{
    if (problems) *problems = nullptr;
    // Working from a copy means the source's lock is not held while dest is called.
    mapimem::PropArray all = src.All();
    auto listed = [](const SPropTagArray* a, ULONG tag) {
        if (!a) return false;
        for (ULONG i = 0; i < a->cValues; ++i)
            if (PROP_ID(a->aulPropTag[i]) == PROP_ID(tag)) return true;
        return false;
    };
    std::vector<SPropValue> pick;
    std::vector<ULONG> destHas;
    if (flags & MAPI_NOREPLACE) {
        mapimem::Buffer<SPropTagArray> list;
        if (SUCCEEDED(dest->GetPropList(0, list.Out())) && list)
            destHas.assign(list->aulPropTag, list->aulPropTag + list->cValues);
    }
    for (ULONG i = 0; i < all.Count(); ++i) {
        const SPropValue& v = all.Data()[i];
        // A read-only id passes only when include names it, so CopyTo, which has no include list,
        // leaves such ids out.
        if (src.IsReadOnly(v.ulPropTag) && !listed(include, v.ulPropTag)) continue;
        if (listed(exclude, v.ulPropTag)) continue;
        if (include && !listed(include, v.ulPropTag)) continue;
        bool has = false;
        for (ULONG t : destHas) has = has || PROP_ID(t) == PROP_ID(v.ulPropTag);
        // The picked values still point into all, which must outlive the SetProps call.
        if (!has) pick.push_back(v);
    }
    if (pick.empty()) return S_OK;
    // Problem indexes count within pick, not within the source's values.
    return dest->SetProps(static_cast<ULONG>(pick.size()), pick.data(), problems);
}

} // namespace mapiprop
