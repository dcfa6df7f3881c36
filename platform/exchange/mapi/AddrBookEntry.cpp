// Objects of the address book over the directory.
#include "AddrBookEntry.h"

#include "DirDatabase.h"
#include "MemTable.h"

#include <mapiutil.h>

#include <algorithm>

namespace ab {

namespace {

constexpr char kGlobalListName[] = "Global Address List";

// Directory attributes shown as properties; the writable ones go back to
// the directory on SaveChanges.
struct Mapped {
    // The property type within the tag selects the conversion in SetMapped. SaveChanges converts
    // only PT_MV_BINARY back, so a writable row of another type needs its own conversion there
    // first.
    ULONG tag;
    const char* attribute;
    bool writable;
};
constexpr Mapped kMapped[] = {
    {kPrHomeMdb, "Home-MDB", false},
    {kPrHomeMta, "Home-MTA", false},
    {kPrProxyAddresses, "Proxy-Addresses", false},
    {kPrExtensionData, "Extension-Data", true},
};

SCODE SetText(mapiprop::PropBag& bag, ULONG tag, const std::string& s) { return bag.SetString(tag, s.c_str()); }
SCODE SetBytes(mapiprop::PropBag& bag, ULONG tag, const std::vector<uint8_t>& b) {
    return bag.SetBinary(tag, b.data(), ULONG(b.size()));
}

// An attribute that is missing or has no values leaves the property out of the bag and is no
// error. A tag of a type without a case below is passed over in the same way.
SCODE SetMapped(mapiprop::PropBag& bag, const DirObject& o, const Mapped& m) {
    const dir::Attribute* a = o.Find(m.attribute);
    if (!a || a->values.empty()) return S_OK;
    SPropValue v{};
    v.ulPropTag = m.tag;
    switch (PROP_TYPE(m.tag)) {
    case PT_STRING8: {
        std::string s = o.Text(m.attribute);
        // The value points at a local string that ends with this block, so Set has to be called
        // while it is still in scope. The same holds for the arrays in the other cases.
        v.Value.lpszA = s.data();
        return bag.Set(v);
    }
    case PT_MV_STRING8: {
        std::vector<std::string> texts = o.Texts(m.attribute);
        std::vector<LPSTR> ptrs;
        // The pointers are gathered from texts after it is complete; growing it afterwards could
        // move the strings and leave them dangling.
        for (auto& t : texts) ptrs.push_back(t.data());
        v.Value.MVszA.cValues = ULONG(ptrs.size());
        v.Value.MVszA.lppszA = ptrs.data();
        return bag.Set(v);
    }
    case PT_MV_BINARY: {
        std::vector<SBinary> bins;
        for (const auto& x : a->values)
            bins.push_back({ULONG(x.bytes.size()), const_cast<BYTE*>(x.bytes.data())});
        v.Value.MVbin.cValues = ULONG(bins.size());
        v.Value.MVbin.lpbin = bins.data();
        return bag.Set(v);
    }
    }
    return S_OK;
}

// Agents and remote users are told apart only by their display type; as MAPI objects they are mail
// users like the rest.
ULONG ObjectTypeOf(uint32_t displayType) {
    switch (displayType) {
    case kDtDistList: return MAPI_DISTLIST;
    case kDtContainer:
    case kDtGlobal: return MAPI_ABCONT;
    default: return MAPI_MAILUSER;
    }
}

SCODE FillIdentity(mapiprop::PropBag& bag, const std::vector<uint8_t>& id, uint32_t displayType,
                   const std::string& displayName, const std::string& type, const std::string& address) {
    SCODE sc = S_OK;
    // Keeps the first error. The argument is evaluated before step runs, so the later setters are
    // still called after a failure, but their results no longer count.
    auto step = [&](SCODE s) { if (SUCCEEDED(sc)) sc = s; };
    step(SetBytes(bag, PR_ENTRYID, id));
    step(SetBytes(bag, PR_RECORD_KEY, id));
    step(bag.SetLong(PR_OBJECT_TYPE, LONG(ObjectTypeOf(displayType))));
    step(bag.SetLong(PR_DISPLAY_TYPE, LONG(displayType)));
    step(SetText(bag, PR_DISPLAY_NAME_A, displayName));
    // Containers pass an empty type and so get no address, search key or transmittable name.
    if (!type.empty()) {
        step(SetText(bag, PR_ADDRTYPE_A, type));
        step(SetText(bag, PR_EMAIL_ADDRESS_A, address));
        step(SetBytes(bag, PR_SEARCH_KEY, SearchKey(type, address)));
        step(SetText(bag, PR_TRANSMITABLE_DISPLAY_NAME_A, displayName));
    }
    return sc;
}

// A mail user: a directory entry (SaveChanges writes back) or a one-off.
class MailUser : public mapiprop::MapiProp<IMailUser> {
public:
    // One-off users come with an empty DN and writable false, so their SaveChanges ends with
    // MAPI_E_NO_ACCESS.
    MailUser(std::string dn, bool writable) : m_dn(std::move(dn)) { m_writable = writable; }

    STDMETHODIMP SaveChanges(ULONG) override {
        if (!m_writable) return MAPI_E_NO_ACCESS;
        // Without a change there is no round trip to the directory. This relies on the fill
        // functions clearing the dirty mark once they have set the initial properties.
        if (m_dn.empty() || !m_props.Dirty()) return S_OK;
        std::vector<dir::Attribute> attrs;
        // Each writable attribute is sent, changed or not, because the dirty mark does not tell
        // which property was touched. One whose property is gone from the bag goes out with no
        // values.
        for (const auto& m : kMapped) {
            if (!m.writable) continue;
            dir::Attribute a{m.attribute, {}};
            mapimem::PropArray p = m_props.Get(m.tag);
            // The type is checked as well as the count, so that MVbin is read only from a value
            // that really holds it.
            if (p.Count() == 1 && PROP_TYPE(p.Data()[0].ulPropTag) == PT_MV_BINARY) {
                const auto& mv = p.Data()[0].Value.MVbin;
                for (ULONG i = 0; i < mv.cValues; ++i)
                    a.values.push_back(dir::Value::Binary({mv.lpbin[i].lpb, mv.lpbin[i].cb}));
            }
            attrs.push_back(std::move(a));
        }
        HRESULT hr = DirModifyObject(m_dn, attrs);
        // After a failed write the object stays dirty, so a second SaveChanges sends the same
        // values again.
        if (SUCCEEDED(hr)) m_props.ClearDirty();
        return hr;
    }

protected:
    bool Supports(REFIID riid) const override { return AnyOf(riid, {&IID_IMAPIProp, &IID_IMailUser}); }

private:
    std::string m_dn;
};

// Containers: the root lists the global address list and the recipient
// containers; the global list holds every visible recipient, a recipient
// container those directly below it.
class Container : public mapiprop::MapiProp<IABContainer> {
public:
    Container(uint32_t displayType, std::string dn) : m_type(displayType), m_dn(std::move(dn)) { m_writable = false; }

    // An empty DN alone does not make the root, since the global address list has none either; the
    // display type tells them apart.
    bool IsRoot() const { return m_type != kDtGlobal && m_dn.empty(); }

    STDMETHODIMP GetContentsTable(ULONG, LPMAPITABLE* out) override {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        if (IsRoot()) return MAPI_E_NO_SUPPORT;
        // Each call reads the recipients of the whole organisation anew and filters them here, for
        // a single container too. The table is thus a snapshot, and its cost does not shrink with
        // the container.
        std::vector<DirObject> all;
        HRESULT hr = DirListRecipients(all);
        if (FAILED(hr)) return hr;
        std::vector<mapimem::PropArray> rows;
        for (const auto& o : all) {
            if (o.Hidden()) continue;
            // Compares the direct parent only, so recipients in a container further down do not
            // show up in this one.
            if (m_type != kDtGlobal && !dir::EqualNoCase(o.Container(), m_dn)) continue;
            mapiprop::PropBag bag;
            if (FAILED(hr = FillEntryProps(o, bag))) return hr;
            rows.push_back(bag.All());
        }
        // Sorts by display name, which FillIdentity puts into each row. Rows with equal names may
        // come in either order.
        std::sort(rows.begin(), rows.end(), [](const mapimem::PropArray& a, const mapimem::PropArray& b) {
            const SPropValue* x = a.Find(PR_DISPLAY_NAME_A);
            const SPropValue* y = b.Find(PR_DISPLAY_NAME_A);
            return x && y && mapitable::CompareValues(*x, *y) < 0;
        });
        return mapitable::MemTable::Create(
            rows, {PR_ENTRYID, PR_DISPLAY_NAME_A, PR_ADDRTYPE_A, PR_EMAIL_ADDRESS_A, PR_DISPLAY_TYPE, PR_OBJECT_TYPE,
                   PR_INSTANCE_KEY},
            out);
    }

    STDMETHODIMP GetHierarchyTable(ULONG, LPMAPITABLE* out) override {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        // For a container other than the root the rows stay empty, and the caller gets an empty
        // table instead of an error.
        std::vector<mapimem::PropArray> rows;
        if (IsRoot()) {
            std::vector<DirObject> all;
            HRESULT hr = DirListRecipients(all);
            if (FAILED(hr)) return hr;
            std::vector<std::string> parents;
            // Containers are derived from the recipients themselves: one with only hidden
            // recipients, or with none, does not appear. Nested containers are listed flat beside
            // their parents.
            for (const auto& o : all) {
                std::string p = o.Container();
                if (o.Hidden() || p.empty()) continue;
                // DNs are compared without case, so two spellings of one container give one row,
                // under the spelling met first.
                if (std::none_of(parents.begin(), parents.end(), [&](const std::string& q) { return dir::EqualNoCase(p, q); }))
                    parents.push_back(p);
            }
            // The order is that of the DNs and not of the names shown. The global list is added
            // afterwards and therefore comes first.
            std::sort(parents.begin(), parents.end());
            rows.push_back(Row(kDtGlobal, "", kGlobalListName));
            for (const auto& p : parents) {
                DirObject c;
                // The last part of the DN serves as the name when the container cannot be read, so
                // one unreadable container does not cost the caller the whole table. Each
                // container takes a directory call of its own.
                std::string name = dir::DirDatabase::LastRdnValue(p);
                if (SUCCEEDED(DirReadObject(p, c))) name = c.DisplayName();
                rows.push_back(Row(kDtContainer, p, name));
            }
        }
        return mapitable::MemTable::Create(
            rows, {PR_ENTRYID, PR_DISPLAY_NAME_A, PR_OBJECT_TYPE, PR_DISPLAY_TYPE, PR_CONTAINER_FLAGS, PR_DEPTH,
                   PR_INSTANCE_KEY},
            out);
    }

    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG* type, LPUNKNOWN* out) override;

    STDMETHODIMP SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetSearchCriteria(ULONG, LPSRestriction*, LPENTRYLIST*, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP CreateEntry(ULONG, LPENTRYID, ULONG, LPMAPIPROP*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP CopyEntries(LPENTRYLIST, ULONG, LPMAPIPROGRESS, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP DeleteEntries(LPENTRYLIST, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP ResolveNames(LPSPropTagArray, ULONG, LPADRLIST, LPFlagList) override { return MAPI_E_NO_SUPPORT; }

    static mapimem::PropArray Row(uint32_t type, const std::string& dn, const std::string& name) {
        mapiprop::PropBag bag;
        FillContainerProps(bag, type, dn, name);
        return bag.All();
    }

    static SCODE FillContainerProps(mapiprop::PropBag& bag, uint32_t type, const std::string& dn, const std::string& name) {
        // The empty id matches OpenAbEntry, which opens the root for a length of zero.
        const bool root = type != kDtGlobal && dn.empty();  // the root's entry id is empty
        SCODE sc = FillIdentity(bag, root ? std::vector<uint8_t>{} : EncodeDirEntryId(type, dn), type, name, "", "");
        if (SUCCEEDED(sc)) sc = bag.SetLong(PR_CONTAINER_FLAGS, LONG(AB_RECIPIENTS | AB_UNMODIFIABLE));
        if (SUCCEEDED(sc)) sc = bag.SetLong(PR_DEPTH, 0);
        return sc;
    }

protected:
    bool Supports(REFIID riid) const override {
        return AnyOf(riid, {&IID_IMAPIProp, &IID_IMAPIContainer, &IID_IABContainer});
    }

private:
    uint32_t m_type;
    std::string m_dn;
};

// Hands out the interface asked for (the object's own without one).
template <class Object, class Iface>
HRESULT Give(Object* o, LPCIID iid, ULONG objType, ULONG* type, IUnknown** out) {
    // Callers pass a newly created object and must not use it after this call. With an iid the
    // caller's reference comes from QueryInterface, and hold covers the object meanwhile; without
    // one, the reference in hold itself goes out through Detach.
    mapicom::Ref<Object> hold(o);
    HRESULT hr = S_OK;
    if (iid) {
        hr = o->QueryInterface(*iid, reinterpret_cast<void**>(out));
        // Whatever the reason QueryInterface gives, the caller sees this one error, and *type
        // stays unwritten.
        if (FAILED(hr)) return MAPI_E_INTERFACE_NOT_SUPPORTED;
    } else {
        *out = static_cast<Iface*>(hold.Detach());
    }
    if (type) *type = objType;
    return hr;
}

}  // namespace

// The display type goes both into the entry id and into the properties, so that OpenAbEntry can
// later route the id to the right kind of object. Address type "EX" goes with the DN as the
// address.
SCODE FillEntryProps(const DirObject& o, mapiprop::PropBag& bag) {
    const uint32_t type = o.DisplayType();
    SCODE sc = FillIdentity(bag, EncodeDirEntryId(type, o.dn), type, o.DisplayName(), "EX", o.dn);
    auto step = [&](SCODE s) { if (SUCCEEDED(sc)) sc = s; };
    step(SetText(bag, PR_ACCOUNT_A, o.Alias()));
    step(SetText(bag, kPrObjDistName, o.dn));
    if (std::string smtp = o.SmtpAddress(); !smtp.empty()) step(SetText(bag, kPrSmtpAddress, smtp));
    for (const auto& m : kMapped) step(SetMapped(bag, o, m));
    // Filling the bag is not a change by the user; without this, SaveChanges on an untouched entry
    // would write to the directory.
    bag.ClearDirty();
    return sc;
}

SCODE FillOneOffProps(const OneOffEntryId& e, std::span<const uint8_t> id, mapiprop::PropBag& bag) {
    // The id is stored byte for byte as the caller gave it and not encoded again from the decoded
    // fields, so PR_ENTRYID equals the id that was opened.
    SCODE sc = FillIdentity(bag, std::vector<uint8_t>(id.begin(), id.end()), kDtMailUser, e.displayName,
                            e.addressType, e.address);
    // The flag is a negative one: when it is set, the property becomes 0, otherwise 1.
    if (SUCCEEDED(sc)) sc = bag.SetLong(PR_SEND_RICH_INFO, (e.flags & kOneOffNoRichInfo) ? 0 : 1);
    bag.ClearDirty();
    return sc;
}

static HRESULT OpenDirEntry(const DirEntryId& id, ULONG flags, LPCIID iid, ULONG* type, IUnknown** out) {
    DirObject o;
    HRESULT hr = DirReadObject(id.dn, o);
    if (FAILED(hr)) return hr;
    // Write access is granted from the flags alone, without asking the directory; a refusal shows
    // up only in SaveChanges.
    const bool writable = (flags & (MAPI_MODIFY | MAPI_BEST_ACCESS)) != 0;
    auto* u = new (std::nothrow) MailUser(o.dn, writable);
    if (!u) return MAPI_E_NOT_ENOUGH_MEMORY;
    if (FAILED(hr = FillEntryProps(o, u->Props()))) {
        // Until Give takes over, the new object belongs to this function, so each failure in
        // between has to release it.
        u->Release();
        return hr;
    }
    // The object type comes from the class just read and not from the display type in the id,
    // which may have been made before the class changed.
    return Give<MailUser, IMailUser>(u, iid, ObjectTypeOf(o.DisplayType()), type, out);
}

static HRESULT OpenOneOff(const OneOffEntryId& e, std::span<const uint8_t> id, LPCIID iid, ULONG* type, IUnknown** out) {
    auto* u = new (std::nothrow) MailUser("", false);
    if (!u) return MAPI_E_NOT_ENOUGH_MEMORY;
    HRESULT hr = FillOneOffProps(e, id, u->Props());
    if (FAILED(hr)) {
        u->Release();
        return hr;
    }
    return Give<MailUser, IMailUser>(u, iid, MAPI_MAILUSER, type, out);
}

static HRESULT OpenContainer(uint32_t displayType, const std::string& dn, LPCIID iid, ULONG* type, IUnknown** out) {
    std::string name = displayType == kDtGlobal ? kGlobalListName : "";
    // The root and the global list have no DN and open without a directory call, so they work even
    // when the directory cannot be reached. For other containers the read supplies the name and
    // also proves that the object exists.
    if (!dn.empty()) {
        DirObject o;
        HRESULT hr = DirReadObject(dn, o);
        if (FAILED(hr)) return hr;
        name = o.DisplayName();
    }
    auto* c = new (std::nothrow) Container(displayType, dn);
    if (!c) return MAPI_E_NOT_ENOUGH_MEMORY;
    HRESULT hr = Container::FillContainerProps(c->Props(), displayType, dn, name);
    if (FAILED(hr)) {
        c->Release();
        return hr;
    }
    return Give<Container, IABContainer>(c, iid, MAPI_ABCONT, type, out);
}

HRESULT OpenAbEntry(ULONG cb, const ENTRYID* eid, LPCIID iid, ULONG flags, ULONG* type, IUnknown** out) {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    // Has to come before the null check: the root's id is empty, so a null pointer with length
    // zero is valid.
    if (cb == 0) return OpenContainer(kDtContainer, "", iid, type, out);
    if (!eid) return MAPI_E_INVALID_ENTRYID;
    std::span<const uint8_t> id(reinterpret_cast<const uint8_t*>(eid), cb);
    // The uid decides first whose id it is. After that a decoding failure means a damaged id of a
    // known kind, and not an unknown provider.
    if (HasDirUid(id)) {
        auto d = DecodeDirEntryId(id);
        if (!d) return MAPI_E_INVALID_ENTRYID;
        if (d->displayType == kDtGlobal || d->displayType == kDtContainer)
            return OpenContainer(d->displayType, d->dn, iid, type, out);
        return OpenDirEntry(*d, flags, iid, type, out);
    }
    if (HasOneOffUid(id)) {
        auto o = DecodeOneOff(id);
        if (!o) return MAPI_E_INVALID_ENTRYID;
        return OpenOneOff(*o, id, iid, type, out);
    }
    // Four flag bytes and a 16-byte uid are the least an entry id can hold. Twelve bytes are
    // therefore invalid, while 24 bytes with a foreign uid are well formed but unknown here.
    return cb < 4 + 16 ? MAPI_E_INVALID_ENTRYID : MAPI_E_UNKNOWN_ENTRYID;
}

// Opens whatever id it is given and does not check that the entry lies in this container.
STDMETHODIMP Container::OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG* type, LPUNKNOWN* out) {
    return OpenAbEntry(cb, id, iid, flags, type, out);
}

}  // namespace ab
