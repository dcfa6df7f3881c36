// Property sets of a message file through IStorage.
#include "MsgOnStgIo.h"

#include "MapiCom.h"

#include <mapidefs.h>
#include <mapicode.h>

#include <cstring>
#include <deque>

namespace msgstg {

namespace {

// Moves one storage's properties between a PropArray and the compound file, and lists, opens,
// creates and clears substorages. WriteProps puts each larger value in its own stream while it
// gathers the entries, then writes the encoded property stream last. ReadProps goes the other way:
// it decodes the property stream first and lets its entries decide which value streams to open.
// Both pass every type through Persists, so they agree on what is carried. Failures come back as
// HRESULTs at once, and streams already written by then stay in the storage.
constexpr ULONG kMaxValueBytes = 256u << 20;
constexpr DWORD kRead = STGM_READ | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kWrite = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// Widens byte by byte, which is enough because the element names of this layout are plain ASCII.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

HRESULT WriteStream(IStorage* stg, const std::string& name, const void* data, size_t n) {
    mapicom::Ref<IStream> s;
    HRESULT hr = stg->CreateStream(Wide(name).c_str(), kWrite, 0, 0, s.Out());
    if (FAILED(hr)) return hr;
    const auto* p = static_cast<const uint8_t*>(data);
    // Writes at most 1 MiB per call and advances by what the stream really took, so a partial
    // write is continued. With n = 0 the loop is passed over and an empty stream remains, which
    // WriteNameIdStorage uses.
    while (n > 0) {
        ULONG chunk = n > (1u << 20) ? (1u << 20) : ULONG(n), put = 0;
        if (FAILED(hr = s->Write(p, chunk, &put))) return hr;
        // A write that succeeds but takes nothing would otherwise keep the loop running for ever.
        if (put == 0) return STG_E_WRITEFAULT;
        p += put;
        n -= put;
    }
    return S_OK;
}

// S_FALSE when there is no such stream.
HRESULT ReadStream(IStorage* stg, const std::string& name, std::vector<uint8_t>& out) {
    mapicom::Ref<IStream> s;
    HRESULT hr = stg->OpenStream(Wide(name).c_str(), nullptr, kRead, 0, s.Out());
    if (hr == STG_E_FILENOTFOUND) return S_FALSE;
    if (FAILED(hr)) return hr;
    STATSTG st{};
    if (FAILED(hr = s->Stat(&st, STATFLAG_NONAME))) return hr;
    // Checked before the buffer is sized, so a stream that claims more than 256 MiB costs no
    // allocation.
    if (st.cbSize.QuadPart > kMaxValueBytes) return MAPI_E_CORRUPT_DATA;
    out.resize(size_t(st.cbSize.QuadPart));
    ULONG got = 0;
    size_t at = 0;
    while (at < out.size()) {
        if (FAILED(hr = s->Read(out.data() + at, ULONG(out.size() - at), &got))) return hr;
        if (got == 0) break;
        at += got;
    }
    // If the stream ended before its stated size, the buffer is cut to the bytes that arrived and
    // holds no zero padding.
    out.resize(at);
    return S_OK;
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Decides for both directions. Errors and objects fall to the default, and a boolean is carried
// only as a single value. A type added here must also fit the switches in WriteProps and
// ReadProps, whose default case copies eight bytes into or out of the entry.
bool Persists(ULONG type) {
    ULONG base = type & ~ULONG(MV_FLAG);
    switch (base) {
    case PT_I2: case PT_LONG: case PT_R4: case PT_DOUBLE: case PT_CURRENCY: case PT_APPTIME:
    case PT_I8: case PT_SYSTIME: case PT_CLSID: case PT_STRING8: case PT_UNICODE: case PT_BINARY:
        return true;
    case PT_BOOLEAN:
        return !(type & MV_FLAG);
    default:
        return false;
    }
}

// Element size of a fixed-size type in a multi-valued stream.
size_t ElementSize(ULONG base) { return base == PT_CLSID ? 16 : FixedSize(uint16_t(base)); }

// MV arrays all lay out as a count and a pointer.
struct MvRaw {
    ULONG count;
    void* values;
};
// Reads count and pointer without naming the union member for the element type; this works as long
// as MvRaw keeps the same layout as the MAPI array structures.
MvRaw RawOf(const SPropValue& v) {
    MvRaw r{};
    std::memcpy(&r, &v.Value, sizeof r);
    return r;
}
void SetRaw(SPropValue& v, ULONG count, void* values) {
    MvRaw r{count, values};
    std::memcpy(&v.Value, &r, sizeof r);
}

// Gives the text with its terminator: "ab" becomes 3 bytes as PT_STRING8 and 6 as PT_UNICODE. A
// null pointer yields the terminator alone, so it is stored as an empty string. The factor 2
// relies on the 16-bit wchar_t of Windows. `index` counts only when `mv` is set.
std::vector<uint8_t> TextBytes(const SPropValue& v, ULONG base, ULONG index, bool mv) {
    std::vector<uint8_t> b;
    if (base == PT_STRING8) {
        const char* s = mv ? v.Value.MVszA.lppszA[index] : v.Value.lpszA;
        if (s) b.assign(s, s + std::strlen(s));
        b.push_back(0);
    } else {
        const wchar_t* s = mv ? v.Value.MVszW.lppszW[index] : v.Value.lpszW;
        size_t n = s ? std::wcslen(s) : 0;
        b.resize(n * 2 + 2, 0);
        if (n) std::memcpy(b.data(), s, n * 2);
    }
    return b;
}

}  // namespace

// The caller supplies the header, counts included; it is not derived from `props`, and Encode
// ignores it for Level::Child. Nothing is cleared beforehand, so streams of properties no longer
// in `props` stay unless ClearStorage ran first.
HRESULT WriteProps(IStorage* stg, Level level, const Header& header, const mapimem::PropArray& props,
                   const std::vector<ULONG>& objects) {
    PropertyStream ps;
    ps.header = header;
    HRESULT hr = S_OK;
    for (ULONG i = 0; i < props.Count(); ++i) {
        const SPropValue& v = props.Data()[i];
        const ULONG tag = v.ulPropTag, type = PROP_TYPE(tag), base = type & ~ULONG(MV_FLAG);
        if (!Persists(type)) continue;
        Entry e;
        e.tag = tag;
        if (!(type & MV_FLAG)) {
            switch (base) {
            case PT_STRING8: case PT_UNICODE: case PT_BINARY: case PT_CLSID: {
                std::vector<uint8_t> data;
                if (base == PT_BINARY) data.assign(v.Value.bin.lpb, v.Value.bin.lpb + v.Value.bin.cb);
                else if (base == PT_CLSID) data.assign(reinterpret_cast<const uint8_t*>(v.Value.lpguid),
                                                       reinterpret_cast<const uint8_t*>(v.Value.lpguid) + 16);
                else data = TextBytes(v, base, 0, false);
                if (FAILED(hr = WriteStream(stg, ValueStreamName(tag), data.data(), data.size()))) return hr;
                Put32(e.value, uint32_t(data.size()));
                break;
            }
            // Only the bytes the type uses are copied; the rest of the entry's eight stay zero
            // from Entry's initializer.
            case PT_I2: case PT_BOOLEAN: std::memcpy(e.value, &v.Value.i, 2); break;
            case PT_LONG: case PT_R4: std::memcpy(e.value, &v.Value.l, 4); break;
            default: std::memcpy(e.value, &v.Value.li, 8); break;
            }
        } else {
            const MvRaw raw = RawOf(v);
            std::vector<uint8_t> lengths;
            if (base == PT_STRING8 || base == PT_UNICODE || base == PT_BINARY) {
                // One length record per value: 8 bytes for a binary (the length, then zeros), 4
                // for a string. Three binaries thus make a 24-byte stream, three strings a 12-byte
                // one. ReadProps derives the number of values from the same step, so the two must
                // change together.
                const size_t per = base == PT_BINARY ? 8 : 4;
                for (ULONG k = 0; k < raw.count; ++k) {
                    std::vector<uint8_t> data = base == PT_BINARY
                        ? std::vector<uint8_t>(v.Value.MVbin.lpbin[k].lpb, v.Value.MVbin.lpbin[k].lpb + v.Value.MVbin.lpbin[k].cb)
                        : TextBytes(v, base, k, true);
                    if (FAILED(hr = WriteStream(stg, ValueStreamName(tag, k), data.data(), data.size()))) return hr;
                    lengths.resize(lengths.size() + per, 0);
                    Put32(lengths.data() + lengths.size() - per, uint32_t(data.size()));
                }
            } else {
                const auto* p = static_cast<const uint8_t*>(raw.values);
                lengths.assign(p, p + raw.count * ElementSize(base));
            }
            if (FAILED(hr = WriteStream(stg, ValueStreamName(tag), lengths.data(), lengths.size()))) return hr;
            // For a multi-valued property the entry holds the size in bytes of this stream, not
            // the number of values.
            Put32(e.value, uint32_t(lengths.size()));
        }
        ps.entries.push_back(e);
    }
    // An object gets an entry only, with the marker size in place of a length. ReadProps passes
    // these entries over because Persists refuses PT_OBJECT.
    for (ULONG tag : objects) {
        Entry e;
        e.tag = tag;
        Put32(e.value, kObjectSize);
        ps.entries.push_back(e);
    }
    std::vector<uint8_t> bytes = Encode(level, ps);
    return WriteStream(stg, kPropertiesStream, bytes.data(), bytes.size());
}

// `header` is filled as soon as the stream decodes, while `props` is touched only by the final
// Assign. After a failure on a single value, the header may therefore be new and the properties
// still the old ones.
HRESULT ReadProps(IStorage* stg, Level level, Header& header, mapimem::PropArray& props) {
    std::vector<uint8_t> bytes;
    HRESULT hr = ReadStream(stg, kPropertiesStream, bytes);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) return MAPI_E_CORRUPT_DATA;
    auto ps = Decode(level, bytes);
    if (!ps) return MAPI_E_CORRUPT_DATA;
    header = ps->header;

    // Deques, because appending to one leaves references to its elements valid. The SPropValues
    // point into these buffers, and `lengths` below is still in use while more buffers are added;
    // a vector of vectors could move its elements.
    std::deque<std::vector<uint8_t>> data;  // backing of the values until they are copied
    std::deque<std::vector<void*>> pointers;
    std::deque<std::vector<SBinary>> binaries;
    std::vector<SPropValue> values;
    for (const Entry& e : ps->entries) {
        const ULONG tag = e.tag, type = PROP_TYPE(tag), base = type & ~ULONG(MV_FLAG);
        if (!Persists(type)) continue;  // a type this layout does not carry: passed over
        SPropValue v{};
        v.ulPropTag = tag;
        if (!(type & MV_FLAG)) {
            switch (base) {
            case PT_STRING8: case PT_UNICODE: case PT_BINARY: case PT_CLSID: {
                auto& d = data.emplace_back();
                // The stream's own length governs; the size noted in the entry is not consulted.
                if (FAILED(hr = ReadStream(stg, ValueStreamName(tag), d))) return hr;
                if (hr == S_FALSE) return MAPI_E_CORRUPT_DATA;
                if (base == PT_BINARY) {
                    v.Value.bin.cb = ULONG(d.size());
                    v.Value.bin.lpb = d.data();
                } else if (base == PT_CLSID) {
                    if (d.size() != 16) return MAPI_E_CORRUPT_DATA;
                    v.Value.lpguid = reinterpret_cast<GUID*>(d.data());
                } else {
                    // Two zero bytes end either kind of text, and an odd length gets one more so
                    // that the last wide character is whole: 5 bytes grow to 7, then to 8.
                    d.resize(d.size() + 2, 0);  // terminated whatever the file holds
                    if (base == PT_STRING8) v.Value.lpszA = reinterpret_cast<char*>(d.data());
                    else {
                        if (d.size() % 2) d.push_back(0);
                        v.Value.lpszW = reinterpret_cast<wchar_t*>(d.data());
                    }
                }
                break;
            }
            case PT_I2: case PT_BOOLEAN: std::memcpy(&v.Value.i, e.value, 2); break;
            case PT_LONG: case PT_R4: std::memcpy(&v.Value.l, e.value, 4); break;
            default: std::memcpy(&v.Value.li, e.value, 8); break;
            }
        } else {
            auto& lengths = data.emplace_back();
            if (FAILED(hr = ReadStream(stg, ValueStreamName(tag), lengths))) return hr;
            if (hr == S_FALSE) return MAPI_E_CORRUPT_DATA;
            if (base == PT_STRING8 || base == PT_UNICODE || base == PT_BINARY) {
                const size_t per = base == PT_BINARY ? 8 : 4;
                // The stream must divide evenly into records, and the count is bounded before the
                // pointer arrays are allocated. For strings, 12 bytes mean 3 values; the lengths
                // inside the records are not read.
                if (lengths.size() % per || lengths.size() / per > kMaxValues) return MAPI_E_CORRUPT_DATA;
                const ULONG count = ULONG(lengths.size() / per);
                auto& ptrs = pointers.emplace_back(count, nullptr);
                auto& bins = binaries.emplace_back(count);
                for (ULONG k = 0; k < count; ++k) {
                    auto& d = data.emplace_back();
                    if (FAILED(hr = ReadStream(stg, ValueStreamName(tag, k), d))) return hr;
                    if (hr == S_FALSE) return MAPI_E_CORRUPT_DATA;
                    if (base == PT_BINARY) {
                        bins[k] = {ULONG(d.size()), d.data()};
                    } else {
                        // Pads to an even length and adds a wide terminator, so 5 bytes become 8
                        // and 4 become 6. This serves both string types.
                        d.resize(d.size() + (d.size() % 2) + 2, 0);
                        ptrs[k] = d.data();
                    }
                }
                if (base == PT_BINARY) SetRaw(v, count, bins.data());
                else SetRaw(v, count, ptrs.data());
            } else {
                // Never zero here, since Persists lets through only types that ElementSize knows,
                // so the divisions below are sound.
                const size_t size = ElementSize(base);
                if (lengths.size() % size || lengths.size() / size > kMaxValues) return MAPI_E_CORRUPT_DATA;
                SetRaw(v, ULONG(lengths.size() / size), lengths.data());
            }
        }
        values.push_back(v);
    }
    return props.Assign(ULONG(values.size()), values.data());
}

// Ids come in the order of enumeration, neither sorted nor checked against the counts in the
// header. Streams and storages with other names are passed over.
HRESULT ListChildren(IStorage* stg, const char* prefix, std::vector<uint32_t>& ids) {
    mapicom::Ref<IEnumSTATSTG> en;
    HRESULT hr = stg->EnumElements(0, nullptr, 0, en.Out());
    if (FAILED(hr)) return hr;
    ids.clear();
    STATSTG st{};
    ULONG got = 0;
    while (en->Next(1, &st, &got) == S_OK && got == 1) {
        if (st.pwcsName) {
            std::string name;
            // A character outside ASCII turns into '?', which is neither in the prefixes nor a hex
            // digit, so such a name cannot match in ChildId.
            for (const wchar_t* p = st.pwcsName; *p; ++p) name += *p < 0x80 ? char(*p) : '?';
            CoTaskMemFree(st.pwcsName);
            if (st.type == STGTY_STORAGE)
                if (auto id = ChildId(name, prefix)) ids.push_back(*id);
        }
        if (ids.size() > kMaxEntries) return MAPI_E_CORRUPT_DATA;
    }
    return S_OK;
}

HRESULT ClearStorage(IStorage* stg) {
    mapicom::Ref<IEnumSTATSTG> en;
    HRESULT hr = stg->EnumElements(0, nullptr, 0, en.Out());
    if (FAILED(hr)) return hr;
    // Names are gathered first and destroyed afterwards, so that the enumeration does not run over
    // a storage that is changing. The enumerator is let go before the first DestroyElement.
    std::vector<std::wstring> names;
    STATSTG st{};
    ULONG got = 0;
    while (en->Next(1, &st, &got) == S_OK && got == 1) {
        if (st.pwcsName) {
            names.emplace_back(st.pwcsName);
            CoTaskMemFree(st.pwcsName);
        }
    }
    en = mapicom::Ref<IEnumSTATSTG>();
    for (const auto& n : names)
        if (FAILED(hr = stg->DestroyElement(n.c_str()))) return hr;
    return S_OK;
}

HRESULT OpenSub(IStorage* stg, const std::string& name, bool write, IStorage** out) {
    // Compound files require exclusive sharing for a substorage, so one that is still open cannot
    // be opened a second time through the same parent.
    DWORD mode = (write ? STGM_READWRITE : STGM_READ) | STGM_SHARE_EXCLUSIVE;
    return stg->OpenStorage(Wide(name).c_str(), nullptr, mode, nullptr, 0, out);
}

HRESULT CreateSub(IStorage* stg, const std::string& name, IStorage** out) {
    return stg->CreateStorage(Wide(name).c_str(), kWrite, 0, 0, out);
}

HRESULT WriteNameIdStorage(IStorage* stg) {
    mapicom::Ref<IStorage> sub;
    HRESULT hr = CreateSub(stg, kNameIdStorage, sub.Out());
    if (FAILED(hr)) return hr;
    for (const char* s : kNameIdStreams)
        if (FAILED(hr = WriteStream(sub.Get(), s, nullptr, 0))) return hr;
    return sub->Commit(STGC_DEFAULT);
}

}  // namespace msgstg
