// MAPI buffers and deep copies. A root buffer keeps a chain of the blocks
// allocated "more" on it; MAPIFreeBuffer on the root frees the chain. One
// lock guards every chain (allocations are short).
#include "MapiMem.h"

#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

// NewBlock stamps kMagic into the header of a live block, and MAPIAllocateMore and MAPIFreeBuffer
// test it before they act on the block. kFreed replaces it before the memory goes back to the
// heap.
constexpr uint32_t kMagic = 0x4D41504Du; // "MAPM"
constexpr uint32_t kFreed = 0x46524545u;

// The header in front of the memory a caller gets. A root points to itself in root and to its
// chain in next; a "more" block points to that root and to the following block. The alignment
// rounds sizeof(Block) up to a multiple of 16, so the header does not reduce the 16-byte alignment
// a heap block may have.
struct alignas(16) Block {
    Block* root;
    Block* next;
    uint32_t magic;
};

// A function-local static is built on first use, and by one thread only, so the lock is ready even
// when another file's static object allocates during start-up.
std::mutex& ChainLock()
{
    static std::mutex m;
    return m;
}

// Valid only for a pointer that NewBlock returned. A pointer into the middle of a buffer would
// make ordinary data look like a header.
Block* HeaderOf(void* p) { return static_cast<Block*>(p) - 1; }

// Allocates header and data in one heap block and returns the address just past the header. With a
// null root the block becomes its own root; otherwise the caller still has to link it into the
// root's chain. The data is not zeroed, so callers must fill it.
void* NewBlock(ULONG cb, Block* root)
{
    // The header is subtracted from the limit rather than added to cb, so the test itself cannot
    // overflow. With a 32-byte header the largest accepted cb is 0x7FFFFFD0.
    if (cb > 0x7FFFFFF0u - sizeof(Block)) return nullptr;
    auto* b = static_cast<Block*>(HeapAlloc(GetProcessHeap(), 0, sizeof(Block) + cb));
    if (!b) return nullptr;
    b->magic = kMagic;
    b->next = nullptr;
    b->root = root ? root : b;
    return b + 1;
}

} // namespace

extern "C" SCODE WINAPI MAPIAllocateBuffer(ULONG cbSize, LPVOID* lppBuffer)
{
    if (!lppBuffer) return MAPI_E_INVALID_PARAMETER;
    *lppBuffer = NewBlock(cbSize, nullptr);
    return *lppBuffer ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
}

extern "C" SCODE WINAPI MAPIAllocateMore(ULONG cbSize, LPVOID lpObject, LPVOID* lppBuffer)
{
    if (!lppBuffer) return MAPI_E_INVALID_PARAMETER;
    *lppBuffer = nullptr;
    // Without an owner the new buffer is a root of its own and must be freed by itself.
    if (!lpObject) return MAPIAllocateBuffer(cbSize, lppBuffer);
    Block* owner = HeaderOf(lpObject);
    if (owner->magic != kMagic) return MAPI_E_INVALID_PARAMETER;
    // The owner may itself be a "more" block, so its root is used and chains stay one level deep.
    // If B is allocated on A and then C on B, C's root is A and the chain reads A, C, B.
    Block* root = owner->root;
    void* p = NewBlock(cbSize, root);
    if (!p) return MAPI_E_NOT_ENOUGH_MEMORY;
    // Only the linking is locked; the heap call above runs before it. The new block goes in right
    // behind the root, so the cost does not grow with the chain.
    std::lock_guard<std::mutex> g(ChainLock());
    Block* b = HeaderOf(p);
    b->next = root->next;
    root->next = b;
    *lppBuffer = p;
    return S_OK;
}

extern "C" ULONG WINAPI MAPIFreeBuffer(LPVOID lpBuffer)
{
    if (!lpBuffer) return 0;
    Block* b = HeaderOf(lpBuffer);
    // A block of a chain is freed with its root only.
    if (b->magic != kMagic || b->root != b) return 0;
    Block* chain;
    {
        // The chain is detached under the lock and released outside it, so other buffers'
        // allocations do not wait for the heap calls. The caller must be finished with the root
        // and its blocks by now.
        std::lock_guard<std::mutex> g(ChainLock());
        chain = b->next;
        b->next = nullptr;
        b->magic = kFreed;
    }
    while (chain) {
        // The link is read first because the block that holds it is about to be freed.
        Block* n = chain->next;
        chain->magic = kFreed;
        HeapFree(GetProcessHeap(), 0, chain);
        chain = n;
    }
    HeapFree(GetProcessHeap(), 0, b);
    return 0;
}

namespace mapimem {

namespace {

// A request for 0 bytes becomes 1, so the result always addresses at least one byte of its own
// block.
SCODE More(ULONG cb, void* parent, void** out)
{
    return MAPIAllocateMore(cb ? cb : 1, parent, out);
}

// A flat copy: pointers inside the elements still lead to the source, and callers with such
// elements replace them one by one afterwards. Zero elements give a null pointer and success.
template <class T>
SCODE CopyArray(ULONG n, T* src, void* parent, T** out)
{
    *out = nullptr;
    if (!n) return S_OK;
    // Keeps the product within ULONG. For 8-byte elements the limit is 268435454; without the
    // test, 0x20000000 elements would give a byte count that wraps to 0, followed by a far larger
    // memcpy.
    if (n > 0x7FFFFFF0u / sizeof(T)) return MAPI_E_NOT_ENOUGH_MEMORY;
    void* p = nullptr;
    SCODE sc = More(n * sizeof(T), parent, &p);
    if (FAILED(sc)) return sc;
    std::memcpy(p, src, n * sizeof(T));
    *out = static_cast<T*>(p);
    return S_OK;
}

SCODE CopyStringA(const char* s, void* parent, LPSTR* out)
{
    *out = nullptr;
    if (!s) return S_OK;
    // The count includes the terminator: "abc" copies 4 characters, and an empty string still gets
    // a block with its NUL. The const_cast only fits CopyArray's signature; the source is just
    // read.
    return CopyArray(static_cast<ULONG>(std::strlen(s) + 1), const_cast<char*>(s), parent, out);
}

SCODE CopyStringW(const wchar_t* s, void* parent, LPWSTR* out)
{
    *out = nullptr;
    if (!s) return S_OK;
    return CopyArray(static_cast<ULONG>(wcslen(s) + 1), const_cast<wchar_t*>(s), parent, out);
}

SCODE CopyBin(const SBinary& src, void* parent, SBinary& dst)
{
    // The pointer is cleared before anything can fail, so dst does not keep the source's pointer
    // when cb is 0 or the allocation fails.
    dst.cb = src.cb;
    dst.lpb = nullptr;
    if (!src.cb) return S_OK;
    return CopyArray(src.cb, src.lpb, parent, &dst.lpb);
}

} // namespace

SCODE CopyBytes(const void* data, ULONG cb, void* parent, BYTE** out)
{
    void* p = nullptr;
    // With a parent the copy lives and dies with it; without one it is a root the caller frees.
    // Even cb == 0 gives a non-null buffer, unlike CopyArray. On failure *out is left untouched.
    SCODE sc = parent ? More(cb, parent, &p) : MAPIAllocateBuffer(cb ? cb : 1, &p);
    if (FAILED(sc)) return sc;
    if (cb) std::memcpy(p, data, cb);
    *out = static_cast<BYTE*>(p);
    return S_OK;
}

SCODE CopyValue(SPropValue& dst, const SPropValue& src, void* parent)
{
    // The flat copy brings over the tag, the counts and the values held in the union; the cases
    // below then replace the pointers. If one fails, dst can still hold source pointers, so the
    // caller must discard it.
    dst = src;
    const __UPV& s = src.Value;
    __UPV& d = dst.Value;
    switch (PROP_TYPE(src.ulPropTag)) {
    case PT_STRING8: return CopyStringA(s.lpszA, parent, &d.lpszA);
    case PT_UNICODE: return CopyStringW(s.lpszW, parent, &d.lpszW);
    case PT_BINARY: return CopyBin(s.bin, parent, d.bin);
    case PT_CLSID: return s.lpguid ? CopyArray(1, s.lpguid, parent, &d.lpguid) : S_OK;
    case PT_MV_I2: return CopyArray(s.MVi.cValues, s.MVi.lpi, parent, &d.MVi.lpi);
    case PT_MV_LONG: return CopyArray(s.MVl.cValues, s.MVl.lpl, parent, &d.MVl.lpl);
    case PT_MV_R4: return CopyArray(s.MVflt.cValues, s.MVflt.lpflt, parent, &d.MVflt.lpflt);
    case PT_MV_DOUBLE: return CopyArray(s.MVdbl.cValues, s.MVdbl.lpdbl, parent, &d.MVdbl.lpdbl);
    case PT_MV_CURRENCY: return CopyArray(s.MVcur.cValues, s.MVcur.lpcur, parent, &d.MVcur.lpcur);
    case PT_MV_APPTIME: return CopyArray(s.MVat.cValues, s.MVat.lpat, parent, &d.MVat.lpat);
    case PT_MV_SYSTIME: return CopyArray(s.MVft.cValues, s.MVft.lpft, parent, &d.MVft.lpft);
    case PT_MV_I8: return CopyArray(s.MVli.cValues, s.MVli.lpli, parent, &d.MVli.lpli);
    case PT_MV_CLSID: return CopyArray(s.MVguid.cValues, s.MVguid.lpguid, parent, &d.MVguid.lpguid);
    case PT_MV_BINARY: {
        // Two passes: the array of SBinary first, then the bytes of each entry. The array copy
        // still points at the source's bytes until CopyBin has overwritten that entry. The two
        // string cases below work the same way.
        SCODE sc = CopyArray(s.MVbin.cValues, s.MVbin.lpbin, parent, &d.MVbin.lpbin);
        for (ULONG i = 0; SUCCEEDED(sc) && i < s.MVbin.cValues; ++i)
            sc = CopyBin(s.MVbin.lpbin[i], parent, d.MVbin.lpbin[i]);
        return sc;
    }
    case PT_MV_STRING8: {
        SCODE sc = CopyArray(s.MVszA.cValues, s.MVszA.lppszA, parent, &d.MVszA.lppszA);
        for (ULONG i = 0; SUCCEEDED(sc) && i < s.MVszA.cValues; ++i)
            sc = CopyStringA(s.MVszA.lppszA[i], parent, &d.MVszA.lppszA[i]);
        return sc;
    }
    case PT_MV_UNICODE: {
        SCODE sc = CopyArray(s.MVszW.cValues, s.MVszW.lppszW, parent, &d.MVszW.lppszW);
        for (ULONG i = 0; SUCCEEDED(sc) && i < s.MVszW.cValues; ++i)
            sc = CopyStringW(s.MVszW.lppszW[i], parent, &d.MVszW.lppszW[i]);
        return sc;
    }
    default: return S_OK; // fixed-size values are in the union
    }
}

// Sizes are in bytes, not characters: "abc" counts 4 as PT_STRING8 and 8 as PT_UNICODE with
// Windows' 2-byte wchar_t. A null string counts 0.
ULONG ValueDataSize(const SPropValue& v)
{
    switch (PROP_TYPE(v.ulPropTag)) {
    case PT_STRING8: return v.Value.lpszA ? static_cast<ULONG>(std::strlen(v.Value.lpszA) + 1) : 0;
    case PT_UNICODE: return v.Value.lpszW ? static_cast<ULONG>((wcslen(v.Value.lpszW) + 1) * sizeof(wchar_t)) : 0;
    case PT_BINARY: return v.Value.bin.cb;
    default: return 0;
    }
}

SCODE CopyPropsMore(ULONG n, const SPropValue* src, void* parent, SPropValue** out)
{
    *out = nullptr;
    void* p = nullptr;
    if (n > 0x7FFFFFF0u / sizeof(SPropValue)) return MAPI_E_NOT_ENOUGH_MEMORY;
    SCODE sc = parent ? More(n * sizeof(SPropValue), parent, &p)
                      : MAPIAllocateBuffer(n ? n * sizeof(SPropValue) : 1, &p);
    if (FAILED(sc)) return sc;
    auto* dst = static_cast<SPropValue*>(p);
    // Without a parent the new array itself owns the strings and binaries of its values, so one
    // MAPIFreeBuffer releases everything.
    void* owner = parent ? parent : p;
    for (ULONG i = 0; i < n; ++i) {
        sc = CopyValue(dst[i], src[i], owner);
        if (FAILED(sc)) {
            // Freeing the new root also frees the values copied so far. With a parent they stay on
            // its chain until the parent is freed.
            if (!parent) MAPIFreeBuffer(p);
            return sc;
        }
    }
    *out = dst;
    return S_OK;
}

SCODE CopyProps(ULONG n, const SPropValue* src, SPropValue** out)
{
    return CopyPropsMore(n, src, nullptr, out);
}

// A null source gives an empty row set, not a null pointer as in the other copy functions here.
SCODE CopyRowSet(const SRowSet* src, SRowSet** out)
{
    *out = nullptr;
    ULONG n = src ? src->cRows : 0;
    void* p = nullptr;
    SCODE sc = MAPIAllocateBuffer(CbNewSRowSet(n), &p);
    if (FAILED(sc)) return sc;
    auto* rs = static_cast<SRowSet*>(p);
    rs->cRows = 0;
    for (ULONG i = 0; i < n; ++i) {
        SRow& r = rs->aRow[i];
        r.ulAdrEntryPad = 0;
        r.cValues = src->aRow[i].cValues;
        sc = CopyProps(r.cValues, src->aRow[i].lpProps, &r.lpProps);
        if (FAILED(sc)) {
            // Rows are separate roots and are not on the row set's chain, so each finished one is
            // freed by hand. Row i needs nothing: CopyProps has already cleaned up after itself.
            for (ULONG j = 0; j < i; ++j) MAPIFreeBuffer(rs->aRow[j].lpProps);
            MAPIFreeBuffer(rs);
            return sc;
        }
        rs->cRows = i + 1;
    }
    *out = rs;
    return S_OK;
}

SCODE CopyTagArray(const SPropTagArray* src, SPropTagArray** out)
{
    *out = nullptr;
    if (!src) return S_OK;
    void* p = nullptr;
    SCODE sc = MAPIAllocateBuffer(CbNewSPropTagArray(src->cValues), &p);
    if (FAILED(sc)) return sc;
    std::memcpy(p, src, CbNewSPropTagArray(src->cValues));
    *out = static_cast<SPropTagArray*>(p);
    return S_OK;
}

SCODE CopySortOrderSet(const SSortOrderSet* src, SSortOrderSet** out)
{
    *out = nullptr;
    if (!src) return S_OK;
    void* p = nullptr;
    SCODE sc = MAPIAllocateBuffer(CbSSortOrderSet(src), &p);
    if (FAILED(sc)) return sc;
    std::memcpy(p, src, CbSSortOrderSet(src));
    *out = static_cast<SSortOrderSet*>(p);
    return S_OK;
}

namespace {

// Copies a node flat and then replaces its child and value pointers, with all memory taken as
// "more" on parent. On failure the tree is left half built, and CopyRestriction frees the whole
// buffer.
SCODE CopyResInto(SRestriction& d, const SRestriction& s, void* parent, int depth)
{
    // The root is depth 0, so 65 levels pass; the limit bounds the recursion's use of the stack.
    if (depth > 64) return MAPI_E_TOO_COMPLEX;
    d = s;
    SCODE sc = S_OK;
    auto copyValue = [&](LPSPropValue& v) {
        if (!v) return S_OK;
        // v is both source and target. The source pointer is passed by value, so it survives
        // CopyPropsMore clearing *out first.
        return CopyPropsMore(1, v, parent, &v);
    };
    auto copyChildren = [&](ULONG n, LPSRestriction& list) {
        if (!n || !list) return S_OK;
        // list belongs to the copy but still holds the source's pointer from the flat copy, so it
        // is kept here before the new array takes its place.
        LPSRestriction src = list;
        void* p = nullptr;
        SCODE r = More(n * sizeof(SRestriction), parent, &p);
        if (FAILED(r)) return r;
        list = static_cast<LPSRestriction>(p);
        for (ULONG i = 0; SUCCEEDED(r) && i < n; ++i) r = CopyResInto(list[i], src[i], parent, depth + 1);
        return r;
    };
    switch (s.rt) {
    case RES_AND: sc = copyChildren(s.res.resAnd.cRes, d.res.resAnd.lpRes); break;
    case RES_OR: sc = copyChildren(s.res.resOr.cRes, d.res.resOr.lpRes); break;
    case RES_NOT: sc = copyChildren(1, d.res.resNot.lpRes); break;
    case RES_CONTENT: sc = copyValue(d.res.resContent.lpProp); break;
    case RES_PROPERTY: sc = copyValue(d.res.resProperty.lpProp); break;
    case RES_SUBRESTRICTION: sc = copyChildren(1, d.res.resSub.lpRes); break;
    case RES_COMMENT:
        sc = copyChildren(1, d.res.resComment.lpRes);
        if (SUCCEEDED(sc) && s.res.resComment.cValues && s.res.resComment.lpProp)
            sc = CopyPropsMore(s.res.resComment.cValues, s.res.resComment.lpProp, parent, &d.res.resComment.lpProp);
        break;
    case RES_COMPAREPROPS: case RES_BITMASK: case RES_SIZE: case RES_EXIST: break;
    default: sc = MAPI_E_TOO_COMPLEX; break;
    }
    return sc;
}

} // namespace

SCODE CopyRestriction(const SRestriction* src, SRestriction** out)
{
    *out = nullptr;
    if (!src) return S_OK;
    void* p = nullptr;
    SCODE sc = MAPIAllocateBuffer(sizeof(SRestriction), &p);
    if (FAILED(sc)) return sc;
    sc = CopyResInto(*static_cast<SRestriction*>(p), *src, p, 0);
    if (FAILED(sc)) {
        MAPIFreeBuffer(p);
        return sc;
    }
    *out = static_cast<SRestriction*>(p);
    return S_OK;
}

SCODE PropArray::Assign(ULONG n, const SPropValue* v)
{
    // The copy is complete before the old buffer is released, so v may point into this very array,
    // as it does when Set and Remove call. On failure the old values and count remain.
    Buffer<SPropValue> copy;
    SCODE sc = CopyProps(n, v, copy.Out());
    if (FAILED(sc)) return sc;
    m_p = std::move(copy);
    m_n = n;
    return S_OK;
}

const SPropValue* PropArray::Find(ULONG tag) const
{
    for (ULONG i = 0; i < m_n; ++i) {
        ULONG t = m_p.Get()[i].ulPropTag;
        if (t == tag || (PROP_TYPE(tag) == PT_UNSPECIFIED && PROP_ID(t) == PROP_ID(tag))) return &m_p.Get()[i];
    }
    return nullptr;
}

SCODE PropArray::Set(const SPropValue& v)
{
    // A flat working list whose strings still belong to m_p; Assign makes the deep copy and only
    // then drops the old buffer. Pointers from earlier Find or Data calls are invalid after a
    // successful Set.
    std::vector<SPropValue> all(m_p.Get(), m_p.Get() + m_n);
    bool replaced = false;
    for (auto& x : all)
        if (PROP_ID(x.ulPropTag) == PROP_ID(v.ulPropTag)) { x = v; replaced = true; }
    if (!replaced) all.push_back(v);
    return Assign(static_cast<ULONG>(all.size()), all.data());
}

bool PropArray::Remove(ULONG tag)
{
    std::vector<SPropValue> all;
    for (ULONG i = 0; i < m_n; ++i)
        if (PROP_ID(m_p.Get()[i].ulPropTag) != PROP_ID(tag)) all.push_back(m_p.Get()[i]);
    // An unchanged size means nothing matched, so the array and pointers into it are left alone.
    if (all.size() == m_n) return false;
    return SUCCEEDED(Assign(static_cast<ULONG>(all.size()), all.data()));
}

SPropValue LongValue(ULONG tag, LONG v)
{
    SPropValue p{};
    p.ulPropTag = tag;
    p.Value.l = v;
    return p;
}

SPropValue BoolValue(ULONG tag, bool v)
{
    SPropValue p{};
    p.ulPropTag = tag;
    p.Value.b = v ? 1 : 0;
    return p;
}

SPropValue StringValue(ULONG tag, const char* s)
{
    SPropValue p{};
    p.ulPropTag = tag;
    p.Value.lpszA = const_cast<LPSTR>(s);
    return p;
}

SPropValue BinaryValue(ULONG tag, const void* data, ULONG cb)
{
    SPropValue p{};
    p.ulPropTag = tag;
    p.Value.bin.cb = cb;
    p.Value.bin.lpb = static_cast<LPBYTE>(const_cast<void*>(data));
    return p;
}

std::wstring Widen(const char* s)
{
    if (!s || !*s) return {};
    // The length -1 makes the result include the NUL: for "abc" n is 4, the string gets 3
    // characters, and the second call writes the fourth, a NUL, over the string's own terminator.
    // A failed conversion gives an empty string.
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
    return w;
}

std::string Narrow(const wchar_t* s)
{
    if (!s || !*s) return {};
    int n = WideCharToMultiByte(CP_ACP, 0, s, -1, nullptr, 0, nullptr, nullptr);
    std::string a(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_ACP, 0, s, -1, a.data(), n, nullptr, nullptr);
    return a;
}

} // namespace mapimem
