// Messages on structured storage: loading and saving a message file, the
// IMessage and IAttach objects over it, and the exports OpenIMsgSession,
// CloseIMsgSession, OpenIMsgOnIStg and MAPIGetDefaultMalloc.
//
// A message holds its content in memory: an attachment's SaveChanges hands
// its values to the message, an embedded message's to its attachment, and
// the top-level message's SaveChanges writes the whole file and commits the
// storage (unless IMSG_NO_ISTG_COMMIT).
#include "MsgOnStg.h"

#include "MemTable.h"
#include "PropBag.h"

#include <imessage.h>
#include <mapiutil.h>

#include <algorithm>
#include <functional>

// Holds one reference on the allocator from OpenIMsgSession until CloseIMsgSession. The pointer
// may be null, which is why both ends test it before touching the count.
struct _MSGSESS {
    LPMALLOC malloc;
};

namespace msgstg {

namespace {

// The top message loads at depth 0, so a chain down to depth 16 is read and depth 17 fails with
// MAPI_E_CORRUPT_DATA. This bounds the recursion of Load on a file's content.
constexpr int kMaxNesting = 16;  // embedded messages within embedded messages

// Tells a storage that already holds a message from a blank one. Compound file streams must be
// opened with STGM_SHARE_EXCLUSIVE. The last element of the name array is its terminator and is
// left out of the string.
bool HasPropertyStream(IStorage* stg) {
    mapicom::Ref<IStream> s;
    std::wstring name(std::begin(kPropertiesStream), std::end(kPropertiesStream) - 1);
    return SUCCEEDED(stg->OpenStream(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.Out()));
}

ULONG LongOf(const mapimem::PropArray& p, ULONG tag, ULONG def) {
    const SPropValue* v = p.Find(tag);
    return v ? ULONG(v->Value.l) : def;
}

// The values of a recipient or attachment storage; `sub` stays open.
HRESULT ReadChild(IStorage* stg, const std::string& name, mapicom::Ref<IStorage>& sub, mapimem::PropArray& props) {
    HRESULT hr = OpenSub(stg, name, false, sub.Out());
    if (FAILED(hr)) return hr;
    // ReadProps needs somewhere to put a header, but recipients and attachments carry no counts or
    // next ids that the caller uses.
    Header unused;
    return ReadProps(sub.Get(), Level::Child, unused, props);
}

// Appends to `out`, so it must be passed in fresh; after a failure it may be partly filled. The
// rows come from the sub-storages that are found, not from the counts in the header.
HRESULT Load(IStorage* stg, Level level, MessageData& out, int depth) {
    if (depth > kMaxNesting) return MAPI_E_CORRUPT_DATA;
    Header h;
    HRESULT hr = ReadProps(stg, level, h, out.props);
    if (FAILED(hr)) return hr;
    std::vector<uint32_t> ids;
    if (FAILED(hr = ListChildren(stg, kRecipientPrefix, ids))) return hr;
    // Sorting by id makes the row order depend on the storage names and not on the order of the
    // listing.
    std::sort(ids.begin(), ids.end());
    for (uint32_t id : ids) {
        mapicom::Ref<IStorage> sub;
        mapimem::PropArray p;
        if (FAILED(hr = ReadChild(stg, RecipientStorageName(id), sub, p))) return hr;
        // ModifyRecipients matches rows by PR_ROWID, so a row stored without one takes the id of
        // its storage.
        if (!p.Find(PR_ROWID)) p.Set(mapimem::LongValue(PR_ROWID, LONG(id)));
        // Keeps the counter above the numbers in use: a row in storage 0 with PR_ROWID 5 raises
        // nextRowId to 6.
        out.nextRowId = std::max(out.nextRowId, LongOf(p, PR_ROWID, id) + 1);
        out.recipients.push_back(std::move(p));
    }
    if (FAILED(hr = ListChildren(stg, kAttachmentPrefix, ids))) return hr;
    std::sort(ids.begin(), ids.end());
    for (uint32_t id : ids) {
        mapicom::Ref<IStorage> sub;
        AttachmentData a;
        if (FAILED(hr = ReadChild(stg, AttachmentStorageName(id), sub, a.props))) return hr;
        ULONG num = LongOf(a.props, PR_ATTACH_NUM, id);
        // The stored number is preferred and the storage id is the fallback. If storages 0 and 1
        // both say 0, the second becomes 1. If both say 1, the second finds its fallback taken too
        // and the file is rejected, since one attachment would otherwise be lost from the map.
        if (out.attachments.count(num)) num = id;
        if (out.attachments.count(num)) return MAPI_E_CORRUPT_DATA;
        // Written back so that the property and the map key agree even when the fallback was used.
        a.props.Set(mapimem::LongValue(PR_ATTACH_NUM, LONG(num)));
        mapicom::Ref<IStorage> emb;
        // The embedded message lives in a sub-storage named like the value stream of
        // PR_ATTACH_DATA_OBJ. Most attachments have none, so failing to open it is no error and
        // leaves `embedded` null.
        if (SUCCEEDED(OpenSub(sub.Get(), ValueStreamName(PR_ATTACH_DATA_OBJ), false, emb.Out()))) {
            a.embedded = std::make_shared<MessageData>();
            if (FAILED(hr = Load(emb.Get(), Level::Embedded, *a.embedded, depth + 1))) return hr;
        }
        out.nextAttachNum = std::max(out.nextAttachNum, num + 1);
        out.attachments.emplace(num, std::move(a));
    }
    // The header can only raise the counters. With rows up to 3 the counter is 4; a header value
    // of 7 makes it 7, while a header value of 2 changes nothing.
    out.nextRowId = std::max(out.nextRowId, ULONG(h.nextRecipientId));
    out.nextAttachNum = std::max(out.nextAttachNum, ULONG(h.nextAttachmentId));
    return S_OK;
}

// Values of a row without the given property ids.
mapimem::PropArray Without(const mapimem::PropArray& p, std::initializer_list<ULONG> tags) {
    mapimem::PropArray out = p;
    for (ULONG t : tags) out.Remove(t);
    return out;
}

// Every tag of the rows, in order of first appearance.
std::vector<ULONG> ColumnsOf(const std::vector<mapimem::PropArray>& rows, std::vector<ULONG> first) {
    for (const auto& r : rows)
        for (ULONG i = 0; i < r.Count(); ++i) {
            ULONG t = r.Data()[i].ulPropTag;
            // Tags passed in `first` stay in front even if no row has them, so a table without
            // rows still has columns. Whole tags are compared, so one id with two types gives two
            // columns.
            if (std::find(first.begin(), first.end(), t) == first.end()) first.push_back(t);
        }
    return first;
}

// Compares ids only, so excluding the ANSI tag of a property also excludes its Unicode tag. A null
// list excludes nothing.
bool Listed(const SPropTagArray* a, ULONG tag) {
    if (!a) return false;
    for (ULONG i = 0; i < a->cValues; ++i)
        if (PROP_ID(a->aulPropTag[i]) == PROP_ID(tag)) return true;
    return false;
}

class Attach;

// Content is kept as plain data, not as open child objects, and changes stay in memory until
// SaveChanges. A message has either a storage or a commit function as its target; the temporary
// source in CopyEmbedded has neither.
class Message : public mapiprop::MapiProp<IMessage> {
public:
    using CommitFn = std::function<HRESULT(std::shared_ptr<MessageData>)>;

    // The top-level message of a storage.
    Message(IStorage* stg, ULONG flags, MSGCALLRELEASE* release, ULONG callerData)
        : m_stg(mapicom::Ref<IStorage>::Share(stg)), m_flags(flags), m_release(release), m_callerData(callerData) {}
    // An embedded message; SaveChanges hands its content to `commit`.
    explicit Message(CommitFn commit) : m_commit(std::move(commit)) {}

    // The callback runs before the members are destroyed, so m_stg still holds its reference on
    // the storage at that moment. The message passed to it is already being torn down.
    ~Message() override {
        if (m_release) m_release(m_callerData, this);
    }

    // The dirty marks are cleared after the values are set, so that loading does not count as a
    // change. Copied attachments share their embedded MessageData through the pointer; the code
    // here replaces that pointer on a change and does not edit the shared data, and this must stay
    // so.
    void Load(const MessageData& d) {
        for (ULONG i = 0; i < d.props.Count(); ++i) m_props.Set(d.props.Data()[i]);
        m_props.ClearDirty();
        m_recipients = d.recipients;
        m_attachments = d.attachments;
        m_nextRowId = d.nextRowId;
        m_nextAttachNum = d.nextAttachNum;
    }

    // The result is separate from the live members, so a message can be edited further after its
    // content has been handed to an attachment.
    std::shared_ptr<MessageData> Snapshot() const {
        auto d = std::make_shared<MessageData>();
        d->props = m_props.All();
        d->recipients = m_recipients;
        d->attachments = m_attachments;
        d->nextRowId = m_nextRowId;
        d->nextAttachNum = m_nextAttachNum;
        return d;
    }

    // Adds or replaces the entry. A newly created attachment enters the message here, and not in
    // CreateAttach.
    void CommitAttach(ULONG num, AttachmentData a) { m_attachments[num] = std::move(a); }

    STDMETHODIMP SaveChanges(ULONG) override {
        auto d = Snapshot();
        HRESULT hr = S_OK;
        if (m_stg) {
            if (FAILED(hr = SaveMessage(m_stg.Get(), Level::Message, *d))) return hr;
            // With IMSG_NO_ISTG_COMMIT the content is written but the commit is left to the owner
            // of the storage.
            if (!(m_flags & IMSG_NO_ISTG_COMMIT) && FAILED(hr = m_stg->Commit(STGC_DEFAULT))) return hr;
        } else if (m_commit) {
            if (FAILED(hr = m_commit(d))) return hr;
        }
        // Reached only when the write or hand-over succeeded, so a failed save keeps the dirty
        // marks.
        m_props.ClearDirty();
        return S_OK;
    }

    STDMETHODIMP GetAttachmentTable(ULONG, LPMAPITABLE* out) override {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        std::vector<mapimem::PropArray> rows;
        // The binary content is left out because the table copies its rows. Attachments that were
        // created but not yet saved do not appear.
        for (const auto& [num, a] : m_attachments) rows.push_back(Without(a.props, {PR_ATTACH_DATA_BIN}));
        // PR_INSTANCE_KEY is named as a column here because the table itself adds that value to
        // rows without one, so ColumnsOf would not find it.
        return mapitable::MemTable::Create(rows, ColumnsOf(rows, {PR_ATTACH_NUM, PR_INSTANCE_KEY}), out);
    }

    STDMETHODIMP OpenAttach(ULONG num, LPCIID iid, ULONG flags, LPATTACH* out) override;
    STDMETHODIMP CreateAttach(LPCIID iid, ULONG flags, ULONG* num, LPATTACH* out) override;

    STDMETHODIMP DeleteAttach(ULONG num, ULONG, LPMAPIPROGRESS, ULONG) override {
        // The number is not handed out again, because m_nextAttachNum stays as it is. An Attach
        // already open keeps its own copy of the values.
        return m_attachments.erase(num) ? S_OK : MAPI_E_NOT_FOUND;
    }

    STDMETHODIMP GetRecipientTable(ULONG, LPMAPITABLE* out) override {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        return mapitable::MemTable::Create(m_recipients, ColumnsOf(m_recipients, {PR_ROWID, PR_INSTANCE_KEY}), out);
    }

    // Builds the new list and counter in local copies and stores them only after the last entry,
    // so a failure while reading the entries leaves the recipients as they were. The display name
    // properties are then derived from the stored list.
    STDMETHODIMP ModifyRecipients(ULONG flags, LPADRLIST list) override {
        if (!list) return MAPI_E_INVALID_PARAMETER;
        if (flags & ~ULONG(MODRECIP_ADD | MODRECIP_MODIFY | MODRECIP_REMOVE)) return MAPI_E_UNKNOWN_FLAGS;
        // Flags of 0 replace the whole list, but numbering goes on: if rows 0 to 2 exist and the
        // counter is 3, two new entries become rows 3 and 4.
        std::vector<mapimem::PropArray> next = flags == 0 ? std::vector<mapimem::PropArray>{} : m_recipients;
        ULONG nextRow = m_nextRowId;
        for (ULONG i = 0; i < list->cEntries; ++i) {
            const ADRENTRY& e = list->aEntries[i];
            mapimem::PropArray row;
            for (ULONG k = 0; k < e.cValues && e.rgPropVals; ++k) {
                const SPropValue& v = e.rgPropVals[k];
                // Rows taken from a MAPI table carry PT_ERROR entries for columns without a value.
                // Neither these nor PT_NULL entries hold anything to store.
                if (PROP_TYPE(v.ulPropTag) == PT_ERROR || PROP_TYPE(v.ulPropTag) == PT_NULL) continue;
                if (FAILED(row.Set(v))) return MAPI_E_NOT_ENOUGH_MEMORY;
            }
            const SPropValue* id = row.Find(PR_ROWID);
            // An entry without PR_ROWID matches no row, so removing it does nothing. `id` points
            // into `row`, so this test must be used before `row` is moved or changed below.
            auto same = [&](const mapimem::PropArray& r) {
                const SPropValue* x = r.Find(PR_ROWID);
                return id && x && x->Value.l == id->Value.l;
            };
            // Removal is tested first and wins when flags are combined; the entry is then neither
            // modified nor added.
            if (flags & MODRECIP_REMOVE) {
                next.erase(std::remove_if(next.begin(), next.end(), same), next.end());
                continue;
            }
            // A match is replaced whole, not merged, so properties missing from the entry are
            // dropped. The row keeps its PR_ROWID because the entry matched by it. An entry
            // without a match falls through and is added.
            if (flags & MODRECIP_MODIFY) {
                auto it = std::find_if(next.begin(), next.end(), same);
                if (it != next.end()) {
                    *it = std::move(row);
                    continue;
                }
            }
            // Overwrites a PR_ROWID supplied by the caller, which keeps the ids distinct: an entry
            // that brings 7 while the counter is 3 is stored as row 3.
            row.Set(mapimem::LongValue(PR_ROWID, LONG(nextRow++)));
            next.push_back(std::move(row));
        }
        m_recipients = std::move(next);
        m_nextRowId = nextRow;
        return UpdateDisplayNames();
    }

    STDMETHODIMP SubmitMessage(ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SetReadFlag(ULONG) override { return MAPI_E_NO_SUPPORT; }

protected:
    bool Supports(REFIID riid) const override { return AnyOf(riid, {&IID_IMAPIProp, &IID_IMessage}); }

    // Recipients and attachments go to a destination message unless excluded.
    HRESULT CopySubObjects(IMAPIProp* dest, const SPropTagArray* exclude, ULONG) override;

private:
    // PR_DISPLAY_TO, _CC and _BCC: the recipients' names of each type,
    // separated by "; ", as readers of message files expect them.
    HRESULT UpdateDisplayNames() {
        const std::pair<LONG, ULONG> kinds[] = {{MAPI_TO, PR_DISPLAY_TO_A}, {MAPI_CC, PR_DISPLAY_CC_A},
                                                {MAPI_BCC, PR_DISPLAY_BCC_A}};
        for (const auto& [type, tag] : kinds) {
            std::string names;
            for (const auto& r : m_recipients) {
                const SPropValue* t = r.Find(PR_RECIPIENT_TYPE);
                const SPropValue* n = r.Find(PR_DISPLAY_NAME_A);
                // MAPI_SUBMITTED is a flag bit on top of the type, so it is masked out: 0x80000001
                // still counts as MAPI_TO, which is 1. Rows without a type or a name are passed
                // over.
                if (!t || (t->Value.l & ~LONG(MAPI_SUBMITTED)) != type || !n) continue;
                if (!names.empty()) names += "; ";
                names += n->Value.lpszA;
            }
            // Removing the property matters when the last recipient of a type goes away; otherwise
            // the old names would remain.
            if (names.empty()) m_props.Remove(tag);
            else if (FAILED(m_props.SetString(tag, names.c_str()))) return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        return S_OK;
    }

    // Null in an embedded message, which makes SaveChanges use m_commit instead.
    mapicom::Ref<IStorage> m_stg;
    ULONG m_flags = 0;
    MSGCALLRELEASE* m_release = nullptr;
    ULONG m_callerData = 0;
    CommitFn m_commit;
    std::vector<mapimem::PropArray> m_recipients;
    // Keyed by PR_ATTACH_NUM and ordered by it; SaveMessage relies on the last key being the
    // largest.
    std::map<ULONG, AttachmentData> m_attachments;
    ULONG m_nextRowId = 0, m_nextAttachNum = 0;
};

// Edits a private copy of one attachment. It holds a reference on the message, so the parent
// outlives it, while the message keeps only data and no Attach pointer, so no reference cycle
// arises.
class Attach : public mapiprop::MapiProp<IAttach> {
public:
    Attach(Message* parent, ULONG num, const AttachmentData& d)
        : m_parent(mapicom::Ref<Message>::Share(parent)), m_num(num), m_embedded(d.embedded) {
        for (ULONG i = 0; i < d.props.Count(); ++i) m_props.Set(d.props.Data()[i]);
        // Set after the stored values so that m_num wins over a number among them. It is then
        // read-only because SaveChanges files the values under m_num, and the two must not drift
        // apart.
        m_props.Set(mapimem::LongValue(PR_ATTACH_NUM, LONG(num)));
        m_props.SetReadOnly(PR_ATTACH_NUM);
        m_props.ClearDirty();
    }

    STDMETHODIMP SaveChanges(ULONG) override {
        m_parent->CommitAttach(m_num, AttachmentData{m_props.All(), m_embedded});
        m_props.ClearDirty();
        return S_OK;
    }

    STDMETHODIMP OpenProperty(ULONG tag, LPCIID iid, ULONG options, ULONG flags, LPUNKNOWN* out) override {
        if (!out || !iid) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        // Only the embedded message is handled here; other properties and interfaces go to the
        // base class.
        if (PROP_ID(tag) != PROP_ID(PR_ATTACH_DATA_OBJ) || !IsEqualIID(*iid, IID_IMessage))
            return MapiProp<IAttach>::OpenProperty(tag, iid, options, flags, out);
        // Without MAPI_CREATE the message must exist. With it the new message starts empty even if
        // one exists, and the old content stays in m_embedded until the new message is saved.
        if (!m_embedded && !(flags & MAPI_CREATE)) return MAPI_E_NOT_FOUND;
        // The commit function holds this reference, so the attachment, and through it the parent
        // message, stays alive as long as the embedded message is open.
        mapicom::Ref<Attach> self = mapicom::Ref<Attach>::Share(this);
        auto* m = new (std::nothrow) Message([self](std::shared_ptr<MessageData> d) {
            // Changes this attachment only. The parent message sees the new content when the
            // attachment's own SaveChanges runs.
            self.Get()->m_embedded = std::move(d);
            return S_OK;
        });
        if (!m) return MAPI_E_NOT_ENOUGH_MEMORY;
        if (m_embedded && !(flags & MAPI_CREATE)) m->Load(*m_embedded);
        *out = static_cast<IMessage*>(m);
        return S_OK;
    }

    std::shared_ptr<MessageData> Embedded() const { return m_embedded; }

protected:
    bool Supports(REFIID riid) const override { return AnyOf(riid, {&IID_IMAPIProp, &IID_IAttachment}); }

    HRESULT CopySubObjects(IMAPIProp* dest, const SPropTagArray* exclude, ULONG) override {
        if (!m_embedded || Listed(exclude, PR_ATTACH_DATA_OBJ)) return S_OK;
        return CopyEmbedded(*m_embedded, dest);
    }

public:
    // Writes an embedded message into the destination attachment's own.
    static HRESULT CopyEmbedded(const MessageData& d, IMAPIProp* destAttach) {
        mapicom::Ref<IMessage> to;
        HRESULT hr = destAttach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                              reinterpret_cast<LPUNKNOWN*>(to.Out()));
        if (FAILED(hr)) return hr;
        mapicom::Ref<Message> from(new (std::nothrow) Message(Message::CommitFn{}));
        if (!from) return MAPI_E_NOT_ENOUGH_MEMORY;
        from->Load(d);
        if (FAILED(hr = from->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, to.Get(), 0, nullptr))) return hr;
        return to->SaveChanges(KEEP_OPEN_READWRITE);
    }

private:
    mapicom::Ref<Message> m_parent;
    ULONG m_num;
    std::shared_ptr<MessageData> m_embedded;
};

// A null iid means the default interface. Each call makes a separate object with its own copy of
// the values, so when two are open on one number, the last to save wins.
STDMETHODIMP Message::OpenAttach(ULONG num, LPCIID iid, ULONG, LPATTACH* out) {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (iid && !IsEqualIID(*iid, IID_IAttachment) && !IsEqualIID(*iid, IID_IMAPIProp))
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    auto it = m_attachments.find(num);
    if (it == m_attachments.end()) return MAPI_E_NOT_FOUND;
    *out = new (std::nothrow) Attach(this, num, it->second);
    return *out ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
}

STDMETHODIMP Message::CreateAttach(LPCIID iid, ULONG, ULONG* num, LPATTACH* out) {
    if (!out || !num) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (iid && !IsEqualIID(*iid, IID_IAttachment) && !IsEqualIID(*iid, IID_IMAPIProp))
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    *out = new (std::nothrow) Attach(this, m_nextAttachNum, AttachmentData{});
    if (!*out) return MAPI_E_NOT_ENOUGH_MEMORY;
    *num = m_nextAttachNum++;
    return S_OK;
}

HRESULT Message::CopySubObjects(IMAPIProp* dest, const SPropTagArray* exclude, ULONG) {
    mapicom::Ref<IMessage> to;
    // A destination that is not a message has no place for recipients or attachments, so there is
    // nothing to copy and this is no error.
    if (FAILED(dest->QueryInterface(IID_IMessage, reinterpret_cast<void**>(to.Out())))) return S_OK;
    HRESULT hr = S_OK;
    if (!Listed(exclude, PR_MESSAGE_RECIPIENTS) && !m_recipients.empty()) {
        mapimem::Buffer<ADRLIST> list;
        if (FAILED(hr = MAPIAllocateBuffer(CbNewADRLIST(m_recipients.size()), reinterpret_cast<void**>(list.Out()))))
            return hr;
        // cEntries counts the finished entries and is raised only after a successful copy. If the
        // third of five copies fails it is 2, and the cleanup below frees exactly those two.
        list->cEntries = 0;
        for (const auto& r : m_recipients) {
            // The destination assigns its own row ids, so those of the source are dropped.
            mapimem::PropArray row = Without(r, {PR_ROWID});
            ADRENTRY& e = list->aEntries[list->cEntries];
            e.ulReserved1 = 0;
            if (FAILED(hr = mapimem::CopyProps(row.Count(), row.Data(), &e.rgPropVals))) break;
            e.cValues = row.Count();
            ++list->cEntries;
        }
        if (SUCCEEDED(hr)) hr = to->ModifyRecipients(MODRECIP_ADD, list.Get());
        // Each entry's values are a separate allocation that freeing the list would not release,
        // and ModifyRecipients has made its own copies. This runs on failure too, before the error
        // is returned.
        for (ULONG i = 0; i < list->cEntries; ++i) MAPIFreeBuffer(list->aEntries[i].rgPropVals);
        if (FAILED(hr)) return hr;
    }
    if (Listed(exclude, PR_MESSAGE_ATTACHMENTS)) return S_OK;
    for (const auto& [n, a] : m_attachments) {
        mapicom::Ref<IAttach> att;
        ULONG num = 0;
        if (FAILED(hr = to->CreateAttach(nullptr, 0, &num, att.Out()))) return hr;
        // CreateAttach has already given the destination its own number, which must not be
        // overwritten with the source's.
        mapimem::PropArray props = Without(a.props, {PR_ATTACH_NUM});
        if (FAILED(hr = att->SetProps(props.Count(), const_cast<SPropValue*>(props.Data()), nullptr))) return hr;
        // Must come before the attachment's SaveChanges, which hands over the embedded message
        // together with the values; in the other order the destination message would not receive
        // it.
        if (a.embedded && FAILED(hr = Attach::CopyEmbedded(*a.embedded, att.Get()))) return hr;
        if (FAILED(hr = att->SaveChanges(KEEP_OPEN_READWRITE))) return hr;
    }
    return S_OK;
}

}  // namespace

HRESULT LoadMessage(IStorage* stg, Level level, MessageData& out) { return Load(stg, level, out, 0); }

// Clears the storage first so that sub-storages of deleted recipients or attachments do not
// survive. Embedded messages are written by recursion. The commit of `stg` itself is left to the
// caller.
HRESULT SaveMessage(IStorage* stg, Level level, const MessageData& m) {
    HRESULT hr = ClearStorage(stg);
    if (FAILED(hr)) return hr;
    Header h;
    h.recipientCount = uint32_t(m.recipients.size());
    h.attachmentCount = uint32_t(m.attachments.size());
    // Recipient storages are numbered 0 to count - 1 on each save, whatever their PR_ROWID, so the
    // next id is the count. Attachments keep their numbers: with 0 and 4 present the count is 2
    // and the next id is 5.
    h.nextRecipientId = h.recipientCount;
    h.nextAttachmentId = m.attachments.empty() ? 0 : uint32_t(m.attachments.rbegin()->first + 1);
    if (FAILED(hr = WriteProps(stg, level, h, m.props))) return hr;
    for (size_t i = 0; i < m.recipients.size(); ++i) {
        mapicom::Ref<IStorage> sub;
        if (FAILED(hr = CreateSub(stg, RecipientStorageName(uint32_t(i)), sub.Out()))) return hr;
        if (FAILED(hr = WriteProps(sub.Get(), Level::Child, {}, m.recipients[i]))) return hr;
        if (FAILED(hr = sub->Commit(STGC_DEFAULT))) return hr;
    }
    for (const auto& [num, a] : m.attachments) {
        mapicom::Ref<IStorage> sub;
        if (FAILED(hr = CreateSub(stg, AttachmentStorageName(num), sub.Out()))) return hr;
        std::vector<ULONG> objects;
        // The embedded message is held apart from a.props, so its tag is passed separately; its
        // content goes into the sub-storage created below.
        if (a.embedded) objects.push_back(PR_ATTACH_DATA_OBJ);
        if (FAILED(hr = WriteProps(sub.Get(), Level::Child, {}, a.props, objects))) return hr;
        if (a.embedded) {
            mapicom::Ref<IStorage> emb;
            if (FAILED(hr = CreateSub(sub.Get(), ValueStreamName(PR_ATTACH_DATA_OBJ), emb.Out()))) return hr;
            if (FAILED(hr = SaveMessage(emb.Get(), Level::Embedded, *a.embedded))) return hr;
            // In transacted storage a commit passes changes only to the parent, so the inner
            // storage must be committed before the one around it.
            if (FAILED(hr = emb->Commit(STGC_DEFAULT))) return hr;
        }
        if (FAILED(hr = sub->Commit(STGC_DEFAULT))) return hr;
    }
    // The named property mapping belongs to the top level of a message file only, so embedded
    // messages skip it.
    if (level == Level::Message && FAILED(hr = WriteNameIdStorage(stg))) return hr;
    return S_OK;
}

}  // namespace msgstg

// The session only carries the allocator; messages keep nothing of it.
STDAPI_(SCODE) OpenIMsgSession(LPMALLOC lpMalloc, ULONG, LPMSGSESS* lppMsgSess) {
    if (!lppMsgSess) return MAPI_E_INVALID_PARAMETER;
    *lppMsgSess = new (std::nothrow) _MSGSESS{lpMalloc};
    if (!*lppMsgSess) return MAPI_E_NOT_ENOUGH_MEMORY;
    // Taken only once the session exists, so the failure path has no reference to give back.
    if (lpMalloc) lpMalloc->AddRef();
    return S_OK;
}

STDAPI_(void) CloseIMsgSession(LPMSGSESS lpMsgSess) {
    if (!lpMsgSess) return;
    if (lpMsgSess->malloc) lpMsgSess->malloc->Release();
    delete lpMsgSess;
}

// Values handed out are MAPI buffers (MAPIAllocateBuffer), whatever
// allocators the caller names; callers pass MAPI's own.
STDAPI_(SCODE) OpenIMsgOnIStg(LPMSGSESS lpMsgSess, LPALLOCATEBUFFER, LPALLOCATEMORE, LPFREEBUFFER, LPMALLOC, LPVOID,
                              LPSTORAGE lpStg, MSGCALLRELEASE* lpfMsgCallRelease, ULONG ulCallerData, ULONG ulFlags,
                              LPMESSAGE* lppMsg) {
    if (!lpMsgSess || !lpStg || !lppMsg) return MAPI_E_INVALID_PARAMETER;
    *lppMsg = nullptr;
    msgstg::MessageData data;
    // A storage without the property stream is treated as a new message: `data` stays empty and
    // nothing is written until SaveChanges.
    if (msgstg::HasPropertyStream(lpStg)) {
        HRESULT hr = msgstg::LoadMessage(lpStg, msgstg::Level::Message, data);
        if (FAILED(hr)) return hr;
    }
    // Created after loading, so a failed load returns without running the caller's release
    // callback.
    auto* m = new (std::nothrow) msgstg::Message(lpStg, ulFlags, lpfMsgCallRelease, ulCallerData);
    if (!m) return MAPI_E_NOT_ENOUGH_MEMORY;
    m->Load(data);
    *lppMsg = m;
    return S_OK;
}

STDAPI_(LPMALLOC) MAPIGetDefaultMalloc(VOID) {
    LPMALLOC m = nullptr;
    // CoGetMalloc requires 1 as its first argument. The allocator comes with a reference that the
    // caller must release.
    return SUCCEEDED(CoGetMalloc(1, &m)) ? m : nullptr;
}
