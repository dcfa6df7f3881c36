// IMsgStore for the private (one mailbox) and the public store, with
// IExchangeManageStore on both; OpenEntry inside a store.
#include "MapiCore.h"
#include "MapiNotify.h"
#include "MemTable.h"
#include "PropBag.h"

#include "edkmdb.h"

#include <mapitags.h>
#include <mapiutil.h>

#include <cstring>

namespace mapicore {

namespace {


// Returns the id of the direct child with exactly this name, case included, or 0. A failed listing
// also gives 0, so callers can't tell it from a missing folder and treat both as absent. Each call
// lists the children again.
uint64_t ChildNamed(const StoreRef& s, uint64_t parent, const char16_t* name)
{
    std::vector<storepipe::Folder> kids;
    if (FAILED(ChildFolders(s, parent, kids))) return 0;
    for (auto& f : kids)
        if (f.name == name) return f.id;
    return 0;
}

class MsgStore;

// A second COM interface of the store, kept as a member of MsgStore. It has no reference count of
// its own: all three IUnknown methods go to the outer object, so both interfaces share one
// identity and one lifetime.
class ManageStore : public IExchangeManageStore {
public:
    explicit ManageStore(MsgStore* outer) : m_outer(outer) {}
    STDMETHODIMP QueryInterface(REFIID riid, LPVOID* ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP CreateStoreEntryID(LPSTR storeDN, LPSTR mailboxDN, ULONG flags, ULONG* cb, LPENTRYID* out) override;
    STDMETHODIMP EntryIDFromSourceKey(ULONG, BYTE*, ULONG, BYTE*, ULONG*, LPENTRYID*) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP GetRights(ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetMailboxTable(LPSTR server, LPMAPITABLE* out, ULONG flags) override;
    STDMETHODIMP GetPublicFolderTable(LPSTR server, LPMAPITABLE* out, ULONG flags) override;

private:
    // Plain pointer on purpose: a counted one would make the store hold itself and never be freed.
    // It can't dangle, as this object is part of the store it points to.
    MsgStore* m_outer;
};

class MsgStore : public mapiprop::MapiProp<IMsgStore> {
public:
    // m_manage only saves the pointer while the store is still being built. Fill runs in the body,
    // when m_store and m_inbox are already initialised, and needs a context with its root folder
    // set.
    explicit MsgStore(StoreRef s) : m_store(std::move(s)), m_manage(this) { Fill(); }

    STDMETHODIMP QueryInterface(REFIID riid, LPVOID* ppv) override
    {
        // This interface is not a base of MsgStore, so the base class can't answer for it and the
        // member's address is handed out here. The reference is taken on the store. A null ppv
        // falls through to the base.
        if (ppv && IsEqualIID(riid, IID_IExchangeManageStore)) {
            *ppv = &m_manage;
            AddRef();
            return S_OK;
        }
        return MapiProp<IMsgStore>::QueryInterface(riid, ppv);
    }
    STDMETHODIMP Advise(ULONG cb, LPENTRYID id, ULONG mask, LPMAPIADVISESINK sink, ULONG* conn) override
    {
        // Folder 0 stands for the whole store. It is kept both for an empty ID and for a store ID,
        // while a folder ID narrows the subscription to that folder.
        uint64_t folder = 0;
        if (cb || id) {
            auto o = eid::Decode(cb, id);
            if (!o) return MAPI_E_INVALID_ENTRYID;
            // The notifier call below uses this store's number and mailbox, so an ID from the
            // other kind of store has to be turned away first.
            if (o->store != m_store->store) return MAPI_E_INVALID_ENTRYID;
            if (o->kind == eid::Kind::Folder) folder = o->folder;
            else if (o->kind != eid::Kind::Store) return MAPI_E_NO_SUPPORT; // message sinks: no caller
        }
        return m_store->core->Notify().Advise(m_store->store, m_store->mailbox.id, folder, mask, sink, conn);
    }
    STDMETHODIMP Unadvise(ULONG conn) override { return m_store->core->Notify().Unadvise(conn); }
    STDMETHODIMP CompareEntryIDs(ULONG cb1, LPENTRYID e1, ULONG cb2, LPENTRYID e2, ULONG, ULONG* result) override
    {
        return CompareIds(cb1, e1, cb2, e2, result);
    }
    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID id, LPCIID, ULONG flags, ULONG* type, LPUNKNOWN* out) override
    {
        return OpenInStore(m_store, cb, id, flags, type, out);
    }
    STDMETHODIMP SetReceiveFolder(LPTSTR, ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetReceiveFolder(LPTSTR, ULONG, ULONG* cb, LPENTRYID* id, LPTSTR* cls) override
    {
        if (!cb || !id) return MAPI_E_INVALID_PARAMETER;
        if (cls) *cls = nullptr;
        // m_inbox is set only for a private store that has an "Inbox" folder, so the public store
        // always answers not found. The message class is not looked at: every class gets the same
        // folder.
        if (!m_inbox) return MAPI_E_NOT_FOUND;
        return eid::ToBuffer(eid::Encode(m_store->Folder(m_inbox)), nullptr, cb, id);
    }
    STDMETHODIMP GetReceiveFolderTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP StoreLogoff(ULONG* flags) override
    {
        if (flags) *flags = 0;
        return S_OK;
    }
    STDMETHODIMP AbortSubmit(ULONG, LPENTRYID, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetOutgoingQueue(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SetLockState(LPMESSAGE, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP FinishedMsg(ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP NotifyNewMail(LPNOTIFICATION) override { return MAPI_E_NO_SUPPORT; }

    const StoreRef& Store() const { return m_store; }

protected:
    bool Supports(REFIID riid) const override
    {
        return AnyOf(riid, {&IID_IMsgStore, &IID_IMAPIProp});
    }

private:
    void SetId(ULONG tag, uint64_t fid)
    {
        // A folder that ChildNamed didn't find leaves its property unset, so clients see it as
        // missing instead of getting an ID for folder 0.
        if (!fid) return;
        auto id = eid::Encode(m_store->Folder(fid));
        m_props.SetBinary(tag, id.data(), static_cast<ULONG>(id.size()));
        m_props.SetReadOnly(tag);
    }
    // Sets the store's properties once, at construction. The special folders are found by name
    // under the root at that moment, so a folder created or renamed later is not picked up until
    // the store is opened again.
    void Fill()
    {
        auto id = m_store->StoreEntryID();
        // One encoding serves as entry ID and record key, for the object and for its store, since
        // here the object is the store.
        for (ULONG tag : {PR_ENTRYID, PR_STORE_ENTRYID, PR_RECORD_KEY, PR_STORE_RECORD_KEY}) {
            m_props.SetBinary(tag, id.data(), static_cast<ULONG>(id.size()));
            m_props.SetReadOnly(tag);
        }
        m_props.SetLong(PR_OBJECT_TYPE, MAPI_STORE);
        m_props.SetLong(PR_STORE_SUPPORT_MASK, STORE_ENTRYID_UNIQUE | STORE_MODIFY_OK | STORE_CREATE_OK |
                                                   STORE_ATTACH_OK | STORE_SUBMIT_OK | STORE_NOTIFY_OK);
        bool pub = m_store->store == 2;
        m_props.SetBinary(PR_MDB_PROVIDER, pub ? pbExchangeProviderPublicGuid : pbExchangeProviderPrimaryUserGuid, 16);
        if (pub) {
            m_props.SetString(PR_DISPLAY_NAME_A, "Public Folders");
            uint64_t ipm = ChildNamed(m_store, m_store->root, u"IPM_SUBTREE");
            uint64_t non = ChildNamed(m_store, m_store->root, u"NON_IPM_SUBTREE");
            // Both tags get the same folder: in the public store the IPM subtree is also the top
            // of the public folders.
            SetId(PR_IPM_PUBLIC_FOLDERS_ENTRYID, ipm);
            SetId(PR_IPM_SUBTREE_ENTRYID, ipm);
            SetId(PR_NON_IPM_SUBTREE_ENTRYID, non);
            // The check on non matters because parent 0 means the top level. Without it, a missing
            // NON_IPM_SUBTREE would make the search run among the top folders.
            if (non) SetId(PR_EFORMS_REGISTRY_ENTRYID, ChildNamed(m_store, non, u"EFORMS REGISTRY"));
        } else {
            m_props.SetString(PR_DISPLAY_NAME_A, ("Mailbox - " + m_store->mailbox.displayName).c_str());
            // In a private store the mailbox root itself serves as the IPM subtree, so the folders
            // below are looked up directly under it.
            SetId(PR_IPM_SUBTREE_ENTRYID, m_store->root);
            SetId(PR_IPM_OUTBOX_ENTRYID, ChildNamed(m_store, m_store->root, u"Outbox"));
            SetId(PR_IPM_SENTMAIL_ENTRYID, ChildNamed(m_store, m_store->root, u"Sent Items"));
            SetId(PR_IPM_WASTEBASKET_ENTRYID, ChildNamed(m_store, m_store->root, u"Deleted Items"));
            m_inbox = ChildNamed(m_store, m_store->root, u"Inbox");
        }
    }

    StoreRef m_store;
    ManageStore m_manage;
    uint64_t m_inbox = 0;
};

STDMETHODIMP ManageStore::QueryInterface(REFIID riid, LPVOID* ppv) { return m_outer->QueryInterface(riid, ppv); }
STDMETHODIMP_(ULONG) ManageStore::AddRef() { return m_outer->AddRef(); }
STDMETHODIMP_(ULONG) ManageStore::Release() { return m_outer->Release(); }

// Only encodes the names it is given and contacts neither the directory nor the store. A private
// ID made here has mailbox id 0 and a DN, which OpenStoreObject resolves on opening, so a wrong DN
// shows up only then.
STDMETHODIMP ManageStore::CreateStoreEntryID(LPSTR storeDN, LPSTR mailboxDN, ULONG flags, ULONG* cb, LPENTRYID* out)
{
    if (!cb || !out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    eid::StoreObject o;
    o.kind = eid::Kind::Store;
    if (flags & OPENSTORE_PUBLIC) {
        o.store = 2;
        o.mailboxDN = storeDN ? storeDN : "";
    } else {
        // A private store can't be identified without a mailbox DN, whereas the public branch
        // accepts a null store DN as empty.
        if (!mailboxDN || !*mailboxDN) return MAPI_E_INVALID_PARAMETER;
        o.store = 1;
        o.mailboxDN = mailboxDN;
    }
    return eid::ToBuffer(eid::Encode(o), nullptr, cb, out);
}

// Lists the mailboxes of the store this session is linked to. The server argument is ignored, so
// asking for another server gives the same rows.
STDMETHODIMP ManageStore::GetMailboxTable(LPSTR, LPMAPITABLE* out, ULONG)
{
    if (!out) return MAPI_E_INVALID_PARAMETER;
    storepipe::Encoder e(storepipe::kListMailboxes);
    std::vector<storepipe::Mailbox> list;
    HRESULT hr = CallList(m_outer->Store()->core, e, list);
    if (FAILED(hr)) return hr;
    std::vector<mapimem::PropArray> rows;
    for (const storepipe::Mailbox& m : list) {
        std::string name = Narrow16(m.displayName);
        SPropValue v[2] = {mapimem::StringValue(PR_DISPLAY_NAME_A, name.c_str()),
                           mapimem::StringValue(PR_EMAIL_ADDRESS_A, m.address.c_str())};
        rows.emplace_back(2, v);
    }
    return mapitable::MemTable::Create(rows, {PR_DISPLAY_NAME_A, PR_EMAIL_ADDRESS_A}, out);
}

STDMETHODIMP ManageStore::GetPublicFolderTable(LPSTR, LPMAPITABLE* out, ULONG)
{
    if (!out) return MAPI_E_INVALID_PARAMETER;
    // Works on a copy of the context switched to the public store, so the table can also be asked
    // for through a private store. The mailbox is cleared because public IDs carry none.
    StoreCtx pub = *m_outer->Store();
    pub.store = 2;
    pub.mailbox = {};
    auto ref = std::make_shared<const StoreCtx>(pub);
    std::vector<mapimem::PropArray> rows;
    // Walks the tree with a stack instead of recursion, starting from parent 0, the top level.
    // With top folders A and B the rows run A, B, children of B, children of A, so a parent's row
    // precedes its children's.
    std::vector<uint64_t> todo = {0};
    while (!todo.empty()) {
        uint64_t parent = todo.back();
        todo.pop_back();
        std::vector<storepipe::Folder> kids;
        HRESULT hr = ChildFolders(ref, parent, kids);
        // One failed listing drops the rows gathered so far, so a caller never gets a partial
        // table as a success.
        if (FAILED(hr)) return hr;
        for (auto& f : kids) {
            todo.push_back(f.id);
            auto id = eid::Encode(ref->Folder(f.id));
            std::string name = Narrow16(f.name);
            SPropValue v[3] = {mapimem::StringValue(PR_DISPLAY_NAME_A, name.c_str()),
                               mapimem::BinaryValue(PR_ENTRYID, id.data(), static_cast<ULONG>(id.size())),
                               mapimem::LongValue(PR_CONTENT_COUNT, static_cast<LONG>(f.messageCount))};
            rows.emplace_back(3, v);
        }
    }
    return mapitable::MemTable::Create(rows, {PR_DISPLAY_NAME_A, PR_ENTRYID}, out);
}

} // namespace

// Builds the store context, then the object. A private ID is resolved by the cheapest means that
// fits: the session's own mailbox by id, then the DN, then the store's mailbox list. Any store
// number other than 1 takes the public branch.
HRESULT OpenStoreObject(const Core& core, const eid::StoreObject& id, ULONG, IMsgStore** out)
{
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (id.kind != eid::Kind::Store) return MAPI_E_INVALID_ENTRYID;
    auto ctx = std::make_shared<StoreCtx>();
    ctx->core = core;
    ctx->store = id.store;
    if (id.store == 1) {
        // The test for a nonzero id keeps an ID without a mailbox from matching a session without
        // one, as both would hold 0.
        if (id.mailbox && id.mailbox == core->mailbox.id) {
            ctx->mailbox = core->mailbox;
        } else if (!id.mailboxDN.empty()) {
            // The session's own DN needs no lookup once its mailbox has an id. Any other DN goes
            // through ResolveMailbox, which can create the mailbox in the store.
            HRESULT hr = _stricmp(id.mailboxDN.c_str(), core->mailbox.dn.c_str()) == 0 && core->mailbox.id
                             ? (ctx->mailbox = core->mailbox, S_OK)
                             : ResolveMailbox(core, id.mailboxDN, ctx->mailbox);
            if (FAILED(hr)) return hr;
            // When an ID carries both parts they must agree: id 9 with a DN that resolves to
            // mailbox 7 is rejected instead of opening 7.
            if (id.mailbox && id.mailbox != ctx->mailbox.id) return MAPI_E_INVALID_ENTRYID;
        } else {
            // A mailbox by its id alone: the store's list knows it.
            storepipe::Encoder e(storepipe::kListMailboxes);
            std::vector<storepipe::Mailbox> list;
            HRESULT hr = CallList(core, e, list);
            if (FAILED(hr)) return hr;
            for (const storepipe::Mailbox& m : list) {
                if (m.id == id.mailbox) {
                    ctx->mailbox.id = m.id;
                    ctx->mailbox.root = m.rootFolder;
                    ctx->mailbox.address = m.address;
                    ctx->mailbox.displayName = Narrow16(m.displayName);
                }
            }
            // The id is still 0 when no list entry matched, which is how a failed search is
            // recognised.
            if (!ctx->mailbox.id) return MAPI_E_NOT_FOUND;
        }
        ctx->root = ctx->mailbox.root;
    } else {
        ctx->storeDN = id.mailboxDN;
        std::vector<storepipe::Folder> roots;
        // The public store's root is not stored in the ID, so it is taken as the first top-level
        // folder. This has to happen before MsgStore is built, because its constructor searches
        // under the root.
        HRESULT hr = ChildFolders(ctx, 0, roots);
        if (FAILED(hr)) return hr;
        if (roots.empty()) return MAPI_E_NOT_FOUND;
        ctx->root = roots.front().id;
    }
    *out = new MsgStore(ctx);
    return S_OK;
}

HRESULT OpenInStore(const StoreRef& store, ULONG cb, LPENTRYID id, ULONG flags, ULONG* type, LPUNKNOWN* out)
{
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    // Only when both length and pointer are empty does this mean the root folder. Having just one
    // of them goes on to the decoder.
    if (!cb && !id) {
        if (type) *type = MAPI_FOLDER;
        return OpenFolderObject(store, store->root, flags, reinterpret_cast<IMAPIFolder**>(out));
    }
    auto o = eid::Decode(cb, id);
    if (!o || o->store != store->store) return MAPI_E_INVALID_ENTRYID;
    // An ID with mailbox 0 is accepted as belonging to this store. In the store of mailbox 7, an
    // ID holding 9 is refused, so an object of another mailbox isn't opened through this one.
    if (store->store == 1 && o->mailbox && o->mailbox != store->mailbox.id) return MAPI_E_INVALID_ENTRYID;
    switch (o->kind) {
    case eid::Kind::Folder:
        if (type) *type = MAPI_FOLDER;
        return OpenFolderObject(store, o->folder, flags, reinterpret_cast<IMAPIFolder**>(out));
    case eid::Kind::Message:
        if (type) *type = MAPI_MESSAGE;
        return OpenMessageObject(store, o->message, flags, reinterpret_cast<IMessage**>(out));
    default:
        // Store IDs end up here as well: a store doesn't open itself by ID. Session::OpenEntry
        // handles them before it would call this.
        return MAPI_E_INVALID_ENTRYID;
    }
}

} // namespace mapicore
