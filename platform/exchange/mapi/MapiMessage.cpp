// IMessage and IAttach over the store's messages. A message is read whole
// (attachment data when an attachment is opened, through the store's scan
// path) and written whole by SaveChanges: new messages with WriteMessage,
// existing ones with UpdateMessage (same id). SubmitMessage hands the
// message to the store's delivery to its recipients' mailboxes. An
// attachment of method ATTACH_EMBEDDED_MSG opens as a message of its own
// over the attachment's data; its SaveChanges writes the data back into the
// attachment, which the outer message then saves.
#include "AddrBook.h"
#include "AddrBookTags.h"
#include "CompressedRtf.h"
#include "MapiCore.h"
#include "MemTable.h"
#include "MsgOnStgRtfText.h"
#include "PropBag.h"

#include <mapitags.h>
#include <mapiutil.h>

#include <cstring>

#ifndef PR_SMTP_ADDRESS_A
// FromWire fills this property beside PR_EMAIL_ADDRESS_A, and BuildWire looks at it first for a
// recipient's address.
#define PR_SMTP_ADDRESS_A PROP_TAG(PT_STRING8, 0x39FE)
#endif

namespace mapicore {

namespace {


// Keeps the dot and takes the last one: "report.final.pdf" gives ".pdf". A name without a dot
// gives an empty string.
std::string Extension(const std::string& name)
{
    auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Values the message computes itself; never sent to the store.
bool IsComputed(ULONG tag)
{
    // Compared by property id, so the string and Unicode forms of a tag are treated alike.
    switch (PROP_ID(tag)) {
    case PROP_ID(PR_ENTRYID): case PROP_ID(PR_RECORD_KEY): case PROP_ID(PR_PARENT_ENTRYID):
    case PROP_ID(PR_STORE_ENTRYID): case PROP_ID(PR_OBJECT_TYPE): case PROP_ID(PR_HASATTACH):
    case PROP_ID(PR_MESSAGE_SIZE): case PROP_ID(PR_STORE_RECORD_KEY): case PROP_ID(PR_SENDER_ADDRTYPE):
    case PROP_ID(PR_ACCESS): case PROP_ID(PR_ACCESS_LEVEL):
        return true;
    default: return false;
    }
}

// The message's own record of an attachment. The Attach objects callers work with hold copies of
// props, and a change comes back here only through CommitAttach.
struct AttachEntry {
    ULONG num = 0;
    mapimem::PropArray props;
    uint64_t storeId = 0; // 0: made here, data in props
    // False while the data is still in the store. LoadAttachData fetches it once and sets this,
    // after which props is what counts.
    bool loaded = false;
};

class Message;

// A caller's working copy of one attachment. Edits stay in m_props until SaveChanges hands them to
// the parent message, and reach the store only when that message is saved. The object holds a
// reference on its parent, and an embedded message opened from it holds one on this object, so the
// chain stays alive from the inside out without a cycle.
class Attach : public mapiprop::MapiProp<IAttach> {
public:
    Attach(Message* parent, ULONG num, const mapimem::PropArray& props, bool writable);
    ~Attach() override;
    STDMETHODIMP SaveChanges(ULONG flags) override;
    STDMETHODIMP OpenProperty(ULONG tag, LPCIID iid, ULONG opts, ULONG flags, LPUNKNOWN* out) override
    {
        // PR_ATTACH_DATA_OBJ and PR_ATTACH_DATA_BIN share one property id, so the type has to be
        // tested too; the binary form goes to the base class.
        if (PROP_ID(tag) == PROP_ID(PR_ATTACH_DATA_OBJ) && PROP_TYPE(tag) == PT_OBJECT)
            return OpenEmbedded(iid, flags, out);
        return MapiProp<IAttach>::OpenProperty(tag, iid, opts, flags, out);
    }
    // The embedded message's SaveChanges.
    void SetEmbeddedData(const std::vector<uint8_t>& data)
    {
        // This changes only the working copy. The attachment's own SaveChanges must follow, and
        // then the outer message's, before the data is stored.
        m_props.SetBinary(PR_ATTACH_DATA_BIN, data.data(), static_cast<ULONG>(data.size()));
        m_props.SetLong(PR_ATTACH_SIZE, static_cast<LONG>(data.size()));
    }

protected:
    bool Supports(REFIID riid) const override { return AnyOf(riid, {&IID_IAttachment, &IID_IMAPIProp}); }

private:
    HRESULT OpenEmbedded(LPCIID iid, ULONG flags, LPUNKNOWN* out);

    Message* m_parent;
    ULONG m_num;
};

// Properties live in m_props of the base class, recipients and attachments in the lists below
// under m_lock. Load or LoadEmbedded fills them through FromWire, and BuildWire turns them back
// into one wire message for SaveChanges and SubmitMessage. m_lock is not recursive: BuildWire,
// CommitAttach and the public list methods take it themselves, so they must not be called with it
// held.
class Message : public mapiprop::MapiProp<IMessage> {
public:
    Message(StoreRef s, uint64_t folder, uint64_t mid) : m_store(std::move(s)), m_folder(folder), m_mid(mid) {}
    // A message inside an attachment (kept alive by it).
    Message(StoreRef s, Attach* host) : m_store(std::move(s)), m_folder(0), m_mid(0), m_host(host) { m_host->AddRef(); }
    ~Message() override
    {
        if (m_host) m_host->Release();
    }

    // Exactly one of Load, LoadEmbedded and InitNew runs, right after construction and before the
    // object is handed out.
    HRESULT Load(ULONG flags);
    void LoadEmbedded(const storepipe::Message& m, bool writable);
    void InitNew(bool associated);
    const StoreRef& Store() const { return m_store; }

    STDMETHODIMP SaveChanges(ULONG flags) override;
    STDMETHODIMP GetAttachmentTable(ULONG, LPMAPITABLE* out) override;
    STDMETHODIMP OpenAttach(ULONG num, LPCIID, ULONG flags, LPATTACH* out) override;
    STDMETHODIMP CreateAttach(LPCIID, ULONG, ULONG* num, LPATTACH* out) override;
    STDMETHODIMP DeleteAttach(ULONG num, ULONG, LPMAPIPROGRESS, ULONG) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto it = m_attach.begin(); it != m_attach.end(); ++it)
            if (it->num == num) {
                m_attach.erase(it);
                return S_OK;
            }
        return MAPI_E_NOT_FOUND;
    }
    STDMETHODIMP GetRecipientTable(ULONG, LPMAPITABLE* out) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        return mapitable::MemTable::Create(m_recips, {PR_ROWID, PR_RECIPIENT_TYPE, PR_DISPLAY_NAME_A,
                                                      PR_EMAIL_ADDRESS_A, PR_ADDRTYPE_A}, out);
    }
    STDMETHODIMP ModifyRecipients(ULONG flags, LPADRLIST mods) override;
    STDMETHODIMP SubmitMessage(ULONG flags) override;
    STDMETHODIMP SetReadFlag(ULONG) override { return S_OK; }

    // An attachment's SaveChanges.
    void CommitAttach(ULONG num, mapimem::PropArray props)
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The entry is looked up by number, since the list may have changed while the attachment
        // was open. Marking it loaded keeps LoadAttachData from replacing the saved values with
        // the store's.
        for (auto& a : m_attach)
            if (a.num == num) {
                a.props = std::move(props);
                a.loaded = true;
                return;
            }
        // A number not in the list is a new attachment saved for the first time, or one deleted
        // while it was open; either way it is added, with storeId 0 because its data is in props.
        m_attach.push_back({num, std::move(props), 0, true});
    }

protected:
    bool Supports(REFIID riid) const override { return AnyOf(riid, {&IID_IMessage, &IID_IMAPIProp}); }
    // CopyTo: the recipients and attachments too, unless excluded.
    HRESULT CopySubObjects(IMAPIProp* dest, const SPropTagArray* exclude, ULONG) override;

private:
    void FromWire(const storepipe::Message& m);
    HRESULT LoadAttachData(AttachEntry& a);
    HRESULT BuildWire(storepipe::Message& m);
    static std::string SmtpOfEntry(const SPropValue* eid);
    void SetIds();

    StoreRef m_store;
    // m_mid is 0 until the store has given the message an id, and SaveChanges uses that to choose
    // between writing and updating. For a message opened by id, m_folder is 0 until Load reads it
    // from the reply.
    uint64_t m_folder, m_mid;
    Attach* m_host = nullptr; // set for an embedded message
    std::mutex m_lock; // recipients and attachments
    // Each row carries a PR_ROWID: FromWire and added rows get one from m_nextRowId, and a
    // modified row must bring its own. ModifyRecipients relies on this when it searches.
    std::vector<mapimem::PropArray> m_recips;
    LONG m_nextRowId = 0;
    std::vector<AttachEntry> m_attach;
    // Only counts up. A number is used up by CreateAttach even if that attachment is never saved,
    // so gaps are normal and numbers are not reused.
    ULONG m_nextAttach = 0;
    std::vector<uint8_t> m_loadedRtf; // the body as read, to see what the caller changed
};

Attach::Attach(Message* parent, ULONG num, const mapimem::PropArray& props, bool writable)
    : m_parent(parent), m_num(num)
{
    // Keeps the message alive while the attachment is open, because SaveChanges and OpenEmbedded
    // call into it.
    m_parent->AddRef();
    for (ULONG i = 0; i < props.Count(); ++i) m_props.Set(props.Data()[i]);
    m_props.SetReadOnly(PR_ATTACH_NUM);
    m_props.SetReadOnly(PR_OBJECT_TYPE);
    // The values just set are the starting state, not changes made by the caller.
    m_props.ClearDirty();
    m_writable = writable;
}

Attach::~Attach() { m_parent->Release(); }

STDMETHODIMP Attach::SaveChanges(ULONG)
{
    if (!m_writable) return MAPI_E_NO_ACCESS;
    // Works on a copy of the values that is then moved into the parent's list; m_props stays as it
    // is, so the caller can go on editing and save again.
    mapimem::PropArray all = m_props.All();
    // The size follows the data.
    if (const SPropValue* d = all.Find(PR_ATTACH_DATA_BIN)) all.Set(mapimem::LongValue(PR_ATTACH_SIZE, static_cast<LONG>(d->Value.bin.cb)));
    m_parent->CommitAttach(m_num, std::move(all));
    m_props.ClearDirty();
    return S_OK;
}

void Message::SetIds()
{
    // Needs m_folder, and for a stored message m_mid, to be set already, since the entry ids are
    // built from them.
    auto storeId = m_store->StoreEntryID();
    auto parent = eid::Encode(m_store->Folder(m_folder));
    m_props.SetBinary(PR_STORE_ENTRYID, storeId.data(), static_cast<ULONG>(storeId.size()));
    m_props.SetBinary(PR_PARENT_ENTRYID, parent.data(), static_cast<ULONG>(parent.size()));
    // A message not yet stored has no entry id. SaveChanges calls this method again once the store
    // has assigned one.
    if (m_mid) {
        auto id = eid::Encode(m_store->Message(m_folder, m_mid));
        m_props.SetBinary(PR_ENTRYID, id.data(), static_cast<ULONG>(id.size()));
        m_props.SetBinary(PR_RECORD_KEY, id.data(), static_cast<ULONG>(id.size()));
    }
    m_props.SetLong(PR_OBJECT_TYPE, MAPI_MESSAGE);
    for (ULONG tag : {PR_ENTRYID, PR_RECORD_KEY, PR_PARENT_ENTRYID, PR_STORE_ENTRYID, PR_OBJECT_TYPE, PR_HASATTACH,
                      PR_MESSAGE_SIZE})
        m_props.SetReadOnly(tag);
}

void Message::InitNew(bool associated)
{
    m_props.SetString(PR_MESSAGE_CLASS_A, "IPM.Note");
    m_props.SetLong(PR_MESSAGE_FLAGS, associated ? MSGFLAG_ASSOCIATED : MSGFLAG_UNSENT);
    SetIds();
    m_props.ClearDirty();
}

HRESULT Message::Load(ULONG flags)
{
    storepipe::Encoder e(storepipe::kOpenMessage);
    // The message is asked for by store and message id alone; the folder comes back in the reply.
    e.U32(m_store->store).U64(m_mid);
    std::vector<uint8_t> body;
    std::optional<storepipe::Reader> r;
    HRESULT hr = m_store->core->Call(e, body, r);
    if (FAILED(hr)) return hr;
    storepipe::Message m;
    if (!r->Get(m)) return MAPI_E_CALL_FAILED;
    // Has to come before SetIds, which encodes the folder into the parent's entry id and the
    // message's own.
    m_folder = m.folder;
    FromWire(m);
    SetIds();
    m_props.ClearDirty();
    // Either flag makes the object writable. Without them SaveChanges, CreateAttach and
    // ModifyRecipients return MAPI_E_NO_ACCESS.
    m_writable = (flags & (MAPI_MODIFY | MAPI_BEST_ACCESS)) != 0;
    return S_OK;
}

// The counterpart of Load for a message unpacked from an attachment. It has no folder or message
// id, so SetIds is not used and no entry id or parent entry id is set here.
void Message::LoadEmbedded(const storepipe::Message& m, bool writable)
{
    FromWire(m);
    // Both body forms, whichever the data holds: the text for readers, the
    // RTF for OpenProperty(PR_RTF_COMPRESSED).
    const mapimem::PropArray all = m_props.All();
    const SPropValue* text = all.Find(PR_BODY_A);
    if (!m_props.Has(PR_RTF_COMPRESSED) && text) {
        std::string rtfText = rtftext::FromText(text->Value.lpszA ? text->Value.lpszA : "");
        // The generated RTF is also kept as the RTF that was read. BuildWire then finds it
        // unchanged and sends the text, unless the caller writes other RTF.
        m_loadedRtf = rtf::Compress({reinterpret_cast<const uint8_t*>(rtfText.data()), rtfText.size()});
        m_props.SetBinary(PR_RTF_COMPRESSED, m_loadedRtf.data(), static_cast<ULONG>(m_loadedRtf.size()));
    } else if (m_props.Has(PR_RTF_COMPRESSED) && !text) {
        std::vector<uint8_t> raw;
        // If the RTF cannot be decompressed the message still opens, just without a text body.
        if (rtf::Decompress(m_loadedRtf, raw) == rtf::RtfStatus::Ok)
            m_props.SetString(PR_BODY_A,
                              rtftext::ToText({reinterpret_cast<const char*>(raw.data()), raw.size()}).c_str());
    }
    auto storeId = m_store->StoreEntryID();
    m_props.SetBinary(PR_STORE_ENTRYID, storeId.data(), static_cast<ULONG>(storeId.size()));
    m_props.SetLong(PR_OBJECT_TYPE, MAPI_MESSAGE);
    for (ULONG tag : {PR_STORE_ENTRYID, PR_OBJECT_TYPE, PR_HASATTACH, PR_MESSAGE_SIZE}) m_props.SetReadOnly(tag);
    m_props.ClearDirty();
    m_writable = writable;
}

void Message::FromWire(const storepipe::Message& m)
{
    for (const auto& p : m.props) {
        SPropValue v;
        std::vector<uint8_t> keep;
        if (mapicore::FromWire(p, v, keep)) m_props.Set(v);
        // The compressed bytes are kept as they came, because BuildWire later compares the
        // caller's RTF with them byte for byte.
        if (p.tag == storepipe::kPrRtfCompressed) m_loadedRtf = p.value;
    }
    if (m_props.Has(PR_SENDER_EMAIL_ADDRESS_A)) m_props.SetString(PR_SENDER_ADDRTYPE_A, "SMTP");
    for (const auto& rc : m.recipients) {
        // The string values only borrow the recipient's strings; the PropArray built from them
        // makes deep copies, so m_recips does not depend on m.
        SPropValue v[7] = {mapimem::LongValue(PR_ROWID, m_nextRowId++),
                           mapimem::LongValue(PR_RECIPIENT_TYPE, static_cast<LONG>(rc.type)),
                           mapimem::StringValue(PR_DISPLAY_NAME_A, rc.displayName.c_str()),
                           mapimem::StringValue(PR_EMAIL_ADDRESS_A, rc.address.c_str()),
                           mapimem::StringValue(PR_ADDRTYPE_A, "SMTP"),
                           mapimem::StringValue(PR_SMTP_ADDRESS_A, rc.address.c_str()),
                           mapimem::LongValue(PR_OBJECT_TYPE, MAPI_MAILUSER)};
        m_recips.emplace_back(7, v);
    }
    for (const auto& a : m.attachments) {
        // Named variables, because the values below hold pointers to their characters until
        // PropArray has copied them.
        std::string file = Narrow16(a.fileName), longName = Narrow16(a.longFileName);
        std::string display = Narrow16(a.displayName), ext = Narrow16(a.extension);
        SPropValue v[9] = {mapimem::LongValue(PR_ATTACH_NUM, static_cast<LONG>(m_nextAttach)),
                           mapimem::LongValue(PR_ATTACH_METHOD, static_cast<LONG>(a.method)),
                           mapimem::StringValue(PR_ATTACH_FILENAME_A, file.c_str()),
                           mapimem::StringValue(PR_ATTACH_LONG_FILENAME_A, longName.c_str()),
                           mapimem::StringValue(PR_DISPLAY_NAME_A, display.c_str()),
                           mapimem::StringValue(PR_ATTACH_EXTENSION_A, ext.c_str()),
                           mapimem::LongValue(PR_ATTACH_SIZE, static_cast<LONG>(a.size)),
                           mapimem::LongValue(PR_RENDERING_POSITION, -1),
                           mapimem::LongValue(PR_OBJECT_TYPE, MAPI_ATTACH)};
        // The same number went into PR_ATTACH_NUM above; it is advanced only here, so entry and
        // property agree.
        AttachEntry entry{m_nextAttach++, mapimem::PropArray(9, v), a.id, false};
        // An embedded message's attachments come with their data.
        if (!a.id) {
            entry.props.Set(mapimem::BinaryValue(PR_ATTACH_DATA_BIN, a.data.data(), static_cast<ULONG>(a.data.size())));
            entry.loaded = true;
        }
        m_attach.push_back(std::move(entry));
    }
    m_props.Set(mapimem::BoolValue(PR_HASATTACH, !m_attach.empty()));
    // Only a message that came without flags gets these defaults: read, plus MSGFLAG_HASATTACH if
    // there are attachments.
    if (!m_props.Has(PR_MESSAGE_FLAGS))
        m_props.SetLong(PR_MESSAGE_FLAGS, MSGFLAG_READ | (m_attach.empty() ? 0 : MSGFLAG_HASATTACH));
}

// Fetches an attachment's data on first need and does nothing for one already loaded or made here.
// The callers hold m_lock, because the entry is changed in place. If the call or decoding fails,
// the entry stays unloaded and the next use tries again.
HRESULT Message::LoadAttachData(AttachEntry& a)
{
    if (a.loaded || !a.storeId) return S_OK;
    storepipe::Encoder e(storepipe::kReadAttachment);
    e.U32(m_store->store).U64(a.storeId);
    std::vector<uint8_t> body;
    std::optional<storepipe::Reader> r;
    HRESULT hr = m_store->core->Call(e, body, r);
    if (FAILED(hr)) return hr;
    storepipe::Attachment att;
    if (!r->Get(att)) return MAPI_E_CALL_FAILED;
    // The store may have replaced data and name (virus scanning).
    std::string file = Narrow16(att.fileName), longName = Narrow16(att.longFileName);
    std::string display = Narrow16(att.displayName), ext = Narrow16(att.extension);
    a.props.Set(mapimem::BinaryValue(PR_ATTACH_DATA_BIN, att.data.data(), static_cast<ULONG>(att.data.size())));
    a.props.Set(mapimem::LongValue(PR_ATTACH_SIZE, static_cast<LONG>(att.data.size())));
    a.props.Set(mapimem::StringValue(PR_ATTACH_FILENAME_A, file.c_str()));
    a.props.Set(mapimem::StringValue(PR_ATTACH_LONG_FILENAME_A, longName.c_str()));
    a.props.Set(mapimem::StringValue(PR_DISPLAY_NAME_A, display.c_str()));
    a.props.Set(mapimem::StringValue(PR_ATTACH_EXTENSION_A, ext.c_str()));
    // Set last, so the entry counts as loaded only after data, size and names have been taken
    // over.
    a.loaded = true;
    return S_OK;
}

STDMETHODIMP Message::GetAttachmentTable(ULONG, LPMAPITABLE* out)
{
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<mapimem::PropArray> rows;
    for (const auto& a : m_attach) {
        mapimem::PropArray row = a.props;
        // Removed from the row's copy only; the entry keeps its data. The table thus shows the
        // size without holding the content in every row.
        row.Remove(PR_ATTACH_DATA_BIN);
        rows.push_back(std::move(row));
    }
    return mapitable::MemTable::Create(rows, {PR_ATTACH_NUM, PR_ATTACH_METHOD, PR_ATTACH_FILENAME_A,
                                              PR_ATTACH_LONG_FILENAME_A, PR_DISPLAY_NAME_A, PR_ATTACH_SIZE,
                                              PR_RENDERING_POSITION},
                                       out);
}

STDMETHODIMP Message::OpenAttach(ULONG num, LPCIID, ULONG flags, LPATTACH* out)
{
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& a : m_attach)
        if (a.num == num) {
            // The store is asked for the data here, not when the message is loaded, so an
            // attachment nobody opens costs no transfer until a save or copy needs it.
            HRESULT hr = LoadAttachData(a);
            if (FAILED(hr)) return hr;
            *out = new Attach(this, num, a.props, m_writable && (flags & (MAPI_MODIFY | MAPI_BEST_ACCESS)));
            return S_OK;
        }
    return MAPI_E_NOT_FOUND;
}

// The new attachment is not in m_attach yet. It enters the list when its own SaveChanges calls
// CommitAttach; one released without saving leaves no trace but its used number.
STDMETHODIMP Message::CreateAttach(LPCIID, ULONG, ULONG* num, LPATTACH* out)
{
    if (!out || !num) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (!m_writable) return MAPI_E_NO_ACCESS;
    std::lock_guard<std::mutex> g(m_lock);
    *num = m_nextAttach++;
    SPropValue v[4] = {mapimem::LongValue(PR_ATTACH_NUM, static_cast<LONG>(*num)),
                       mapimem::LongValue(PR_ATTACH_METHOD, ATTACH_BY_VALUE),
                       mapimem::LongValue(PR_RENDERING_POSITION, -1), mapimem::LongValue(PR_OBJECT_TYPE, MAPI_ATTACH)};
    *out = new Attach(this, *num, mapimem::PropArray(4, v), true);
    return S_OK;
}

STDMETHODIMP Message::ModifyRecipients(ULONG flags, LPADRLIST mods)
{
    if (!mods) return MAPI_E_INVALID_PARAMETER;
    if (!m_writable) return MAPI_E_NO_ACCESS;
    std::lock_guard<std::mutex> g(m_lock);
    // With none of the three flags the given list replaces the old one. Row ids still continue
    // from m_nextRowId, so an id from before the replacement cannot match a new row.
    if (!(flags & (MODRECIP_ADD | MODRECIP_MODIFY | MODRECIP_REMOVE))) m_recips.clear();
    for (ULONG i = 0; i < mods->cEntries; ++i) {
        const ADRENTRY& e = mods->aEntries[i];
        mapimem::PropArray row(e.cValues, e.rgPropVals);
        const SPropValue* rowId = row.Find(PR_ROWID);
        if (flags & (MODRECIP_MODIFY | MODRECIP_REMOVE)) {
            // Changing and removing work by row id, so the entry has to name one. Entries handled
            // before a failing one stay applied.
            if (!rowId) return MAPI_E_INVALID_PARAMETER;
            auto it = m_recips.begin();
            while (it != m_recips.end() && it->Find(PR_ROWID)->Value.l != rowId->Value.l) ++it;
            if (it == m_recips.end()) return MAPI_E_NOT_FOUND;
            // Removal wins if both flags are given. A modified row is replaced whole, so values
            // missing from the entry are gone afterwards.
            if (flags & MODRECIP_REMOVE) m_recips.erase(it);
            else *it = row;
            continue;
        }
        // Overwrites any row id the caller supplied, which keeps ids unique within the message.
        row.Set(mapimem::LongValue(PR_ROWID, m_nextRowId++));
        m_recips.push_back(std::move(row));
    }
    return S_OK;
}

// Builds the complete message to send: properties first, then recipients and attachments under
// m_lock. It fails only if an attachment's data cannot be loaded, and then m is incomplete.
HRESULT Message::BuildWire(storepipe::Message& m)
{
    m = storepipe::Message{};
    m.id = m_mid;
    m.folder = m_folder;
    mapimem::PropArray all = m_props.All();
    const SPropValue* rtf = all.Find(PR_RTF_COMPRESSED);
    // Without a text body to send (a caller removed it), the RTF goes as it
    // is, so a save never leaves the message without its body.
    bool rtfChanged = rtf && (rtf->Value.bin.cb != m_loadedRtf.size() ||
                              std::memcmp(rtf->Value.bin.lpb, m_loadedRtf.data(), m_loadedRtf.size()) != 0 ||
                              !all.Find(PROP_TAG(PT_UNSPECIFIED, PROP_ID(PR_BODY))));
    for (ULONG i = 0; i < all.Count(); ++i) {
        // A flat copy, so changing the tag and pointer below leaves the list in all untouched.
        SPropValue v = all.Data()[i];
        if (IsComputed(v.ulPropTag)) continue;
        // The body travels as the compressed RTF the caller wrote, else as text.
        if (PROP_ID(v.ulPropTag) == PROP_ID(PR_RTF_COMPRESSED) && !rtfChanged) continue;
        if (PROP_ID(v.ulPropTag) == PROP_ID(PR_BODY) && rtfChanged) continue;
        // Declared outside the block below because v points into it until ToWire has run.
        std::string narrow;
        if (PROP_TYPE(v.ulPropTag) == PT_UNICODE) {
            narrow = mapimem::Narrow(v.Value.lpszW);
            v.ulPropTag = PROP_TAG(PT_STRING8, PROP_ID(v.ulPropTag));
            v.Value.lpszA = narrow.data();
        }
        storepipe::Property p;
        // A property that ToWire does not accept is left out without failing the save.
        if (ToWire(v, p)) m.props.push_back(std::move(p));
    }
    std::lock_guard<std::mutex> g(m_lock);
    for (const auto& row : m_recips) {
        storepipe::Recipient r;
        if (const SPropValue* t = row.Find(PR_RECIPIENT_TYPE)) r.type = static_cast<uint32_t>(t->Value.l);
        auto text = [&](ULONG tag) {
            // Asking with PT_UNSPECIFIED finds the value whether the caller supplied it as Unicode
            // or as an 8-bit string.
            const SPropValue* v = row.Find(PROP_TAG(PT_UNSPECIFIED, PROP_ID(tag)));
            if (!v) return std::string();
            return PROP_TYPE(v->ulPropTag) == PT_UNICODE ? mapimem::Narrow(v->Value.lpszW)
                   : PROP_TYPE(v->ulPropTag) == PT_STRING8 && v->Value.lpszA ? std::string(v->Value.lpszA)
                                                                            : std::string();
        };
        r.displayName = text(PR_DISPLAY_NAME_A);
        // The address is taken from the first source that has one: the SMTP property, then the
        // e-mail address, then the address-book entry. The last is the costly one, as it opens the
        // address book for each such recipient.
        r.address = text(PR_SMTP_ADDRESS_A);
        if (r.address.empty()) r.address = text(PR_EMAIL_ADDRESS_A);
        if (r.address.empty()) r.address = SmtpOfEntry(row.Find(PR_ENTRYID));
        if (r.displayName.empty()) r.displayName = r.address;
        m.recipients.push_back(std::move(r));
    }
    for (auto& a : m_attach) {
        // The message is written whole, so attachments the caller never opened are fetched here as
        // well.
        HRESULT hr = LoadAttachData(a);
        if (FAILED(hr)) return hr;
        storepipe::Attachment out;
        auto text = [&](ULONG tag) {
            const SPropValue* v = a.props.Find(PROP_TAG(PT_UNSPECIFIED, PROP_ID(tag)));
            if (!v) return std::string();
            return PROP_TYPE(v->ulPropTag) == PT_UNICODE ? mapimem::Narrow(v->Value.lpszW)
                   : PROP_TYPE(v->ulPropTag) == PT_STRING8 && v->Value.lpszA ? std::string(v->Value.lpszA)
                                                                            : std::string();
        };
        std::string longName = text(PR_ATTACH_LONG_FILENAME_A), file = text(PR_ATTACH_FILENAME_A);
        std::string display = text(PR_DISPLAY_NAME_A);
        // One name stands in for whichever are missing. With only the file name "a.txt" set, the
        // display, file and long names all become "a.txt" and the extension ".txt".
        std::string name = !longName.empty() ? longName : !file.empty() ? file : display;
        out.displayName = Wide(display.empty() ? name : display);
        out.fileName = Wide(file.empty() ? name : file);
        out.longFileName = Wide(name);
        out.extension = Wide(Extension(name));
        if (const SPropValue* d = a.props.Find(PR_ATTACH_DATA_BIN))
            out.data.assign(d->Value.bin.lpb, d->Value.bin.lpb + d->Value.bin.cb);
        // Taken from the data itself, not from PR_ATTACH_SIZE.
        out.size = static_cast<uint32_t>(out.data.size());
        // Any method other than ATTACH_EMBEDDED_MSG is sent as an attachment by value.
        if (const SPropValue* meth = a.props.Find(PR_ATTACH_METHOD))
            out.method = meth->Value.l == ATTACH_EMBEDDED_MSG ? storepipe::kAttachEmbedded : storepipe::kAttachByValue;
        m.attachments.push_back(std::move(out));
    }
    return S_OK;
}

HRESULT Message::CopySubObjects(IMAPIProp* dest, const SPropTagArray* exclude, ULONG)
{
    auto excluded = [&](ULONG tag) {
        for (ULONG i = 0; exclude && i < exclude->cValues; ++i)
            if (exclude->aulPropTag[i] == tag) return true;
        return false;
    };
    mapicom::Ref<IMessage> to;
    // A destination that is not a message has no recipients or attachments, so there is nothing to
    // copy and that is no error.
    if (FAILED(dest->QueryInterface(IID_IMessage, reinterpret_cast<void**>(to.Out())))) return S_OK;
    std::vector<mapimem::PropArray> recips;
    std::vector<mapimem::PropArray> atts;
    {
        // The lists are copied under the lock and the destination is called after it is released.
        // Its methods take locks of their own, and it could even be this same message.
        std::lock_guard<std::mutex> g(m_lock);
        if (!excluded(PR_MESSAGE_RECIPIENTS)) recips = m_recips;
        if (!excluded(PR_MESSAGE_ATTACHMENTS))
            for (auto& a : m_attach) {
                HRESULT hr = LoadAttachData(a);
                if (FAILED(hr)) return hr;
                atts.push_back(a.props);
            }
    }
    if (!recips.empty()) {
        std::vector<BYTE> buf(CbNewADRLIST(recips.size()));
        auto* list = reinterpret_cast<LPADRLIST>(buf.data());
        list->cEntries = static_cast<ULONG>(recips.size());
        for (size_t i = 0; i < recips.size(); ++i) {
            list->aEntries[i].ulReserved1 = 0;
            list->aEntries[i].cValues = recips[i].Count();
            // The list only borrows the rows of recips, which live until after ModifyRecipients
            // returns.
            list->aEntries[i].rgPropVals = const_cast<LPSPropValue>(recips[i].Data());
        }
        HRESULT hr = to->ModifyRecipients(MODRECIP_ADD, list);
        if (FAILED(hr)) return hr;
    }
    for (auto& props : atts) {
        mapicom::Ref<IAttach> att;
        ULONG num = 0;
        HRESULT hr = to->CreateAttach(nullptr, 0, &num, att.Out());
        if (FAILED(hr)) return hr;
        // The number and object type belong to the destination's new attachment, and this class
        // marks both read-only.
        props.Remove(PR_ATTACH_NUM);
        props.Remove(PR_OBJECT_TYPE);
        hr = att->SetProps(props.Count(), const_cast<LPSPropValue>(props.Data()), nullptr);
        // Puts the attachment into the destination message. Saving that message is left to the
        // caller.
        if (SUCCEEDED(hr)) hr = att->SaveChanges(0);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

STDMETHODIMP Message::SaveChanges(ULONG)
{
    if (!m_writable) return MAPI_E_NO_ACCESS;
    storepipe::Message m;
    HRESULT hr = BuildWire(m);
    if (FAILED(hr)) return hr;
    // An embedded message never goes to the store itself: it is packed into the host attachment's
    // data, and the attachment and the outer message must then be saved in that order.
    if (m_host) {
        m_host->SetEmbeddedData(storepipe::PackMessage(m));
        if (const SPropValue* v = m_props.All().Find(PR_RTF_COMPRESSED))
            m_loadedRtf.assign(v->Value.bin.lpb, v->Value.bin.lpb + v->Value.bin.cb);
        m_props.ClearDirty();
        return S_OK;
    }
    std::vector<uint8_t> body;
    std::optional<storepipe::Reader> r;
    if (m_mid) {
        storepipe::Encoder e(storepipe::kUpdateMessage);
        e.U32(m_store->store).U64(m_mid).Put(m);
        hr = m_store->core->Call(e, body, r);
        if (FAILED(hr)) return hr;
    } else {
        storepipe::Encoder e(storepipe::kWriteMessage);
        // The number after the folder is 0 for a plain save; SubmitMessage sends 1 there with the
        // same request.
        e.U32(m_store->store).U64(m_folder).U32(0).Put(m);
        hr = m_store->core->Call(e, body, r);
        if (FAILED(hr)) return hr;
        // The id read from the reply makes the next SaveChanges an update instead of a second
        // message, and SetIds can now set the entry id.
        if (!r->U64(m_mid)) return MAPI_E_CALL_FAILED;
        SetIds();
    }
    // What was written now counts as read; attachments keep their data.
    if (const SPropValue* v = m_props.All().Find(PR_RTF_COMPRESSED))
        m_loadedRtf.assign(v->Value.bin.lpb, v->Value.bin.lpb + v->Value.bin.cb);
    m_props.ClearDirty();
    return S_OK;
}

// A recipient named by its address-book entry alone goes to that entry's
// SMTP address, as the server resolves it.
std::string Message::SmtpOfEntry(const SPropValue* eid)
{
    // A missing entry id, or one that is not binary, gives an empty address, as does each failure
    // further down; BuildWire then sends the recipient without one.
    if (!eid || PROP_TYPE(eid->ulPropTag) != PT_BINARY) return {};
    IAddrBook* book = nullptr;
    std::string address;
    if (SUCCEEDED(AbOpenAddressBook(nullptr, &book))) {
        ULONG type = 0;
        IMAPIProp* entry = nullptr;
        if (SUCCEEDED(book->OpenEntry(eid->Value.bin.cb, reinterpret_cast<LPENTRYID>(eid->Value.bin.lpb), nullptr, 0, &type,
                                      reinterpret_cast<LPUNKNOWN*>(&entry)))) {
            LPSPropValue v = nullptr;
            if (SUCCEEDED(HrGetOneProp(entry, ab::kPrSmtpAddress, &v)) && v->Value.lpszA) address = v->Value.lpszA;
            // Runs whether or not an address was found; MAPIFreeBuffer accepts null.
            MAPIFreeBuffer(v);
            entry->Release();
        }
        book->Release();
    }
    return address;
}

STDMETHODIMP Message::SubmitMessage(ULONG)
{
    if (m_host) return MAPI_E_NO_SUPPORT;
    if (!m_writable) return MAPI_E_NO_ACCESS;
    {
        // The lock is held for this check only, because BuildWire takes it again below.
        std::lock_guard<std::mutex> g(m_lock);
        if (m_recips.empty()) return MAPI_E_NO_RECIPIENTS;
    }
    // The sender is the session's mailbox unless the caller named one.
    const MailboxInfo& me = m_store->core->mailbox;
    // Set on the message itself before BuildWire, so that the sender is part of what is sent.
    if (!m_props.Has(PR_SENDER_NAME_A)) m_props.SetString(PR_SENDER_NAME_A, me.displayName.c_str());
    if (!m_props.Has(PR_SENDER_EMAIL_ADDRESS_A)) m_props.SetString(PR_SENDER_EMAIL_ADDRESS_A, me.address.c_str());
    storepipe::Message m;
    HRESULT hr = BuildWire(m);
    if (FAILED(hr)) return hr;
    storepipe::Encoder e(storepipe::kWriteMessage);
    // Submitting always writes a new message, even when this one was saved before; the saved copy
    // is removed separately below.
    e.U32(m_store->store).U64(m_folder).U32(1).Put(m);
    std::vector<uint8_t> body;
    std::optional<storepipe::Reader> r;
    hr = m_store->core->Call(e, body, r);
    if (FAILED(hr)) return hr;
    // A saved copy leaves its folder once sent.
    if (m_mid) {
        storepipe::Encoder del(storepipe::kDeleteMessage);
        del.U32(m_store->store).U64(m_folder).U64(m_mid);
        // The result is not used: the message has been handed over by now, and reporting an error
        // could lead the caller to send it twice.
        m_store->core->Call(del, body, r);
    }
    // After submission, further calls to SaveChanges, SubmitMessage, ModifyRecipients and
    // CreateAttach return MAPI_E_NO_ACCESS.
    m_writable = false;
    return S_OK;
}

HRESULT Attach::OpenEmbedded(LPCIID iid, ULONG flags, LPUNKNOWN* out)
{
    if (!out || !iid) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    const mapimem::PropArray all = m_props.All();
    const SPropValue* method = all.Find(PR_ATTACH_METHOD);
    if (!method || method->Value.l != ATTACH_EMBEDDED_MSG || !IsEqualIID(*iid, IID_IMessage)) return MAPI_E_NO_SUPPORT;
    // Asking to modify a message inside a read-only attachment is refused here rather than at its
    // SaveChanges, which could not store the result.
    if ((flags & MAPI_MODIFY) && !m_writable) return MAPI_E_NO_ACCESS;
    const SPropValue* data = all.Find(PR_ATTACH_DATA_BIN);
    if (!data) return MAPI_E_NOT_FOUND;
    // The inner message is read from this object's working copy, so data the caller has set but
    // not yet saved is what opens.
    auto inner = storepipe::UnpackMessage({data->Value.bin.lpb, data->Value.bin.cb});
    if (!inner) return MAPI_E_CORRUPT_DATA;
    // The new message takes a reference on this attachment, so the caller may release the
    // attachment first.
    auto* m = new Message(m_parent->Store(), this);
    m->LoadEmbedded(*inner, m_writable && (flags & MAPI_MODIFY));
    *out = static_cast<IMessage*>(m);
    return S_OK;
}

} // namespace

HRESULT OpenMessageObject(const StoreRef& store, uint64_t mid, ULONG flags, IMessage** out)
{
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    // The folder is passed as 0 because Load learns it from the store.
    auto* m = new Message(store, 0, mid);
    HRESULT hr = m->Load(flags);
    if (FAILED(hr)) {
        // The object was never handed out, so this releases the only reference to it.
        m->Release();
        return hr;
    }
    *out = m;
    return S_OK;
}

// The message is not written to the store here. That happens at its first SaveChanges or
// SubmitMessage, and one released before then is simply dropped.
HRESULT NewMessageObject(const StoreRef& store, uint64_t folder, bool associated, IMessage** out)
{
    if (!out) return MAPI_E_INVALID_PARAMETER;
    auto* m = new Message(store, folder, 0);
    m->InitNew(associated);
    *out = m;
    return S_OK;
}

} // namespace mapicore
