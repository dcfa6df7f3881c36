// IMAPIFolder: properties from the store's folder row, hierarchy and
// contents tables, messages and sub-folders made, copied, moved, deleted.
#include "MapiCore.h"
#include "MemTable.h"
#include "PropBag.h"

#include "edkmdb.h"

#include <mapitags.h>
#include <functional>
#include <mapiutil.h>

namespace mapicore {

namespace {


// Serves IMAPIFolder by turning calls into requests to the store, each carrying the store number
// and then folder or message ids. OpenFolderObject is the way in: it reads the folder's row, its
// children and its path, then builds a Folder whose property bag is filled once from them.
// FolderValues fills both that bag and the hierarchy rows, so the two show a folder alike. Tables
// are built whole in memory from lists fetched at the time of the call. Changes spanning several
// messages or folders go out one request at a time, so a failure leaves the earlier ones done.
HRESULT GetFolderRow(const StoreRef& s, uint64_t fid, storepipe::Folder& out)
{
    storepipe::Encoder e(storepipe::kGetFolder);
    e.U32(s->store).U64(fid);
    std::vector<uint8_t> body;
    std::optional<storepipe::Reader> r;
    HRESULT hr = s->core->Call(e, body, r);
    if (FAILED(hr)) return hr;
    return r->Get(out) ? S_OK : MAPI_E_CALL_FAILED;
}

// A folder's path below the top-level subtree it lies in: the mailbox's
// root in a private store, IPM_SUBTREE or NON_IPM_SUBTREE in the public one.
HRESULT FolderPath(const StoreRef& s, const storepipe::Folder& f, std::string& path)
{
    // Collects names from the folder upwards, so the deepest comes first. A in the private root,
    // with B in it, gives {B, A} and "\A\B"; the root itself gives an empty path.
    std::vector<std::string> names;
    storepipe::Folder cur = f;
    // A parent of 0 marks the root, whose own name is not collected. Each level costs one request,
    // and an ancestor that cannot be read fails the whole path.
    while (cur.parent) {
        names.push_back(Narrow16(cur.name));
        storepipe::Folder up;
        HRESULT hr = GetFolderRow(s, cur.parent, up);
        if (FAILED(hr)) return hr;
        cur = up;
    }
    // cur is the store's root; in the public store the level below it is the subtree.
    if (s->store == 2 && !names.empty()) names.pop_back();
    // The names run from leaf to root, so they are joined backwards.
    path.clear();
    for (auto it = names.rbegin(); it != names.rend(); ++it) path += "\\" + *it;
    return S_OK;
}

// The values of a folder as its object and its hierarchy rows show them.
void FolderValues(const StoreRef& s, const storepipe::Folder& f, bool hasChildren, const std::string& path,
                  mapiprop::PropBag& bag)
{
    bag.SetString(PR_FOLDER_PATHNAME, path.c_str());
    // A creation time of 0 means none is known; the property is then left out instead of showing
    // the FILETIME epoch.
    if (f.created) {
        SPropValue t{};
        t.ulPropTag = PR_CREATION_TIME;
        // FILETIME holds the 64-bit time as two halves: the low 32 bits here, the high 32 bits in
        // the next line.
        t.Value.ft.dwLowDateTime = static_cast<DWORD>(f.created);
        t.Value.ft.dwHighDateTime = static_cast<DWORD>(f.created >> 32);
        bag.Set(t);
    }
    // The entry id also serves as the record key, so both properties carry the same bytes.
    auto id = eid::Encode(s->Folder(f.id));
    auto storeId = s->StoreEntryID();
    std::string name = Narrow16(f.name);
    bag.SetBinary(PR_ENTRYID, id.data(), static_cast<ULONG>(id.size()));
    bag.SetBinary(PR_RECORD_KEY, id.data(), static_cast<ULONG>(id.size()));
    bag.SetBinary(PR_STORE_ENTRYID, storeId.data(), static_cast<ULONG>(storeId.size()));
    // The root has no parent, so it gets no PR_PARENT_ENTRYID, and the same test makes it
    // FOLDER_ROOT below.
    if (f.parent) {
        auto pid = eid::Encode(s->Folder(f.parent));
        bag.SetBinary(PR_PARENT_ENTRYID, pid.data(), static_cast<ULONG>(pid.size()));
    }
    bag.SetString(PR_DISPLAY_NAME_A, name.c_str());
    bag.SetLong(PR_OBJECT_TYPE, MAPI_FOLDER);
    bag.SetLong(PR_FOLDER_TYPE, f.parent ? FOLDER_GENERIC : FOLDER_ROOT);
    bag.SetLong(PR_CONTENT_COUNT, static_cast<LONG>(f.messageCount));
    bag.SetLong(PR_CONTENT_UNREAD, 0);
    bag.Set(mapimem::BoolValue(PR_SUBFOLDERS, hasChildren));
    bag.SetLong(PR_ACCESS, MAPI_ACCESS_MODIFY | MAPI_ACCESS_READ | MAPI_ACCESS_DELETE |
                               MAPI_ACCESS_CREATE_HIERARCHY | MAPI_ACCESS_CREATE_CONTENTS);
    // Marked after the values are in. The identifying and computed properties are listed; the
    // display name is not. For a root the list still names PR_PARENT_ENTRYID, though no value was
    // set.
    for (ULONG tag : {PR_ENTRYID, PR_RECORD_KEY, PR_STORE_ENTRYID, PR_PARENT_ENTRYID, PR_OBJECT_TYPE,
                      PR_CONTENT_COUNT, PR_SUBFOLDERS, PR_FOLDER_TYPE})
        bag.SetReadOnly(tag);
}

// Message entry ids of a list, checked to lie in this store.
HRESULT MessageIds(const StoreRef& s, LPENTRYLIST list, std::vector<uint64_t>& out)
{
    if (!list) return MAPI_E_INVALID_PARAMETER;
    for (ULONG i = 0; i < list->cValues; ++i) {
        auto o = eid::Decode(list->lpbin[i].cb, list->lpbin[i].lpb);
        if (!o || o->kind != eid::Kind::Message || o->store != s->store) return MAPI_E_INVALID_ENTRYID;
        out.push_back(o->message);
    }
    return S_OK;
}

// A folder as it was when opened: the row and the properties are not read again, while the tables
// and the name check in CreateFolder ask the store afresh.
class Folder : public mapiprop::MapiProp<IMAPIFolder> {
public:
    Folder(StoreRef s, const storepipe::Folder& row, bool hasChildren, const std::string& path)
        : m_store(std::move(s)), m_row(row), m_path(path)
    {
        FolderValues(m_store, row, hasChildren, path, m_props);
    }

    STDMETHODIMP OpenProperty(ULONG tag, LPCIID iid, ULONG opts, ULONG flags, LPUNKNOWN* out) override
    {
        // Only this tag together with this interface id yields the access list as a modifiable
        // table, which makes the cast of out below valid. Other requests go to the base class.
        if (tag == PR_ACL_TABLE && iid && IsEqualIID(*iid, IID_IExchangeModifyTable)) {
            if (!out) return MAPI_E_INVALID_PARAMETER;
            return OpenAclTable(m_store, m_row.id, reinterpret_cast<IExchangeModifyTable**>(out));
        }
        return MapiProp<IMAPIFolder>::OpenProperty(tag, iid, opts, flags, out);
    }
    STDMETHODIMP GetContentsTable(ULONG flags, LPMAPITABLE* out) override;
    STDMETHODIMP GetHierarchyTable(ULONG flags, LPMAPITABLE* out) override;
    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID id, LPCIID, ULONG flags, ULONG* type, LPUNKNOWN* out) override
    {
        return OpenInStore(m_store, cb, id, flags, type, out);
    }
    STDMETHODIMP SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetSearchCriteria(ULONG, LPSRestriction*, LPENTRYLIST*, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP CreateMessage(LPCIID, ULONG flags, LPMESSAGE* out) override
    {
        // MAPI_ASSOCIATED is the one flag looked at; it decides which of the two contents tables
        // the message will belong to.
        return NewMessageObject(m_store, m_row.id, (flags & MAPI_ASSOCIATED) != 0, out);
    }
    STDMETHODIMP CopyMessages(LPENTRYLIST list, LPCIID, LPVOID dest, ULONG, LPMAPIPROGRESS, ULONG flags) override;
    STDMETHODIMP DeleteMessages(LPENTRYLIST list, ULONG, LPMAPIPROGRESS, ULONG) override
    {
        std::vector<uint64_t> ids;
        HRESULT hr = MessageIds(m_store, list, ids);
        if (FAILED(hr)) return hr;
        // One request per message, in list order.
        for (uint64_t mid : ids) {
            storepipe::Encoder e(storepipe::kDeleteMessage);
            e.U32(m_store->store).U64(m_row.id).U64(mid);
            std::vector<uint8_t> body;
            std::optional<storepipe::Reader> r;
            hr = m_store->core->Call(e, body, r);
            // A message already gone counts as deleted, so a list naming one twice, or a repeated
            // call, still succeeds. Another failure stops here, with the earlier messages deleted.
            if (FAILED(hr) && hr != MAPI_E_NOT_FOUND) return hr;
        }
        return S_OK;
    }
    STDMETHODIMP CreateFolder(ULONG, LPTSTR name, LPTSTR, LPCIID, ULONG flags, LPMAPIFOLDER* out) override
    {
        if (!out || !name || !*name) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        std::vector<storepipe::Folder> kids;
        // The siblings are read first because a name already in use decides between collision,
        // opening and creating.
        HRESULT hr = ChildFolders(m_store, m_row.id, kids);
        if (FAILED(hr)) return hr;
        std::u16string wide;
        // Widens byte by byte: 0xE9 becomes U+00E9. Without the cast a signed char would be
        // sign-extended and give U+FFE9.
        for (const char* p = name; *p; ++p) wide += static_cast<unsigned char>(*p);
        for (auto& k : kids)
            if (_stricmp(Narrow16(k.name).c_str(), name) == 0) {
                // Names are compared without regard to case, so "sales" meets an existing "Sales":
                // a collision, or with OPEN_IF_EXISTS that folder is opened.
                if (!(flags & OPEN_IF_EXISTS)) return MAPI_E_COLLISION;
                return OpenFolderObject(m_store, k.id, MAPI_MODIFY, out);
            }
        storepipe::Encoder e(storepipe::kCreateFolder);
        e.U32(m_store->store).U64(m_row.id).WText(wide);
        std::vector<uint8_t> body;
        std::optional<storepipe::Reader> r;
        hr = m_store->core->Call(e, body, r);
        if (FAILED(hr)) return hr;
        uint64_t fid = 0;
        // The answer holds just the new folder's id. The object is then opened by the usual way,
        // which reads the row back from the store.
        if (!r->U64(fid)) return MAPI_E_CALL_FAILED;
        return OpenFolderObject(m_store, fid, MAPI_MODIFY, out);
    }
    STDMETHODIMP CopyFolder(ULONG, LPENTRYID, LPCIID, LPVOID, LPTSTR, ULONG, LPMAPIPROGRESS, ULONG) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP DeleteFolder(ULONG cb, LPENTRYID id, ULONG, LPMAPIPROGRESS, ULONG flags) override
    {
        auto o = eid::Decode(cb, id);
        if (!o || o->kind != eid::Kind::Folder || o->store != m_store->store) return MAPI_E_INVALID_ENTRYID;
        return DeleteTree(o->folder, flags);
    }
    // Succeeds and changes nothing, whatever the list or flags; FolderValues likewise reports
    // PR_CONTENT_UNREAD as 0.
    STDMETHODIMP SetReadFlags(LPENTRYLIST, ULONG, LPMAPIPROGRESS, ULONG) override { return S_OK; }
    STDMETHODIMP GetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SaveContentsSort(LPSSortOrderSet, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP EmptyFolder(ULONG, LPMAPIPROGRESS, ULONG) override { return MAPI_E_NO_SUPPORT; }

protected:
    bool Supports(REFIID riid) const override
    {
        return AnyOf(riid, {&IID_IMAPIFolder, &IID_IMAPIContainer, &IID_IMAPIProp});
    }

private:
    // Deletes from the bottom up. For A holding B, DEL_FOLDERS sends the request for B and then
    // for A; without that flag A is refused with MAPI_E_HAS_FOLDERS before anything is deleted.
    HRESULT DeleteTree(uint64_t fid, ULONG flags)
    {
        std::vector<storepipe::Folder> kids;
        HRESULT hr = ChildFolders(m_store, fid, kids);
        if (FAILED(hr)) return hr;
        if (!kids.empty() && !(flags & DEL_FOLDERS)) return MAPI_E_HAS_FOLDERS;
        // The first failure ends the whole walk and leaves this folder in place, while sub-folders
        // handled before it stay deleted.
        for (auto& k : kids)
            if (FAILED(hr = DeleteTree(k.id, flags))) return hr;
        if (!(flags & DEL_MESSAGES) && kids.empty()) {
            storepipe::Folder row;
            if (SUCCEEDED(GetFolderRow(m_store, fid, row)) && row.messageCount) return MAPI_E_HAS_MESSAGES;
        }
        storepipe::Encoder e(storepipe::kDeleteFolder);
        e.U32(m_store->store).U64(fid);
        std::vector<uint8_t> body;
        std::optional<storepipe::Reader> r;
        return m_store->core->Call(e, body, r);
    }

    StoreRef m_store;
    // Taken at opening; its id addresses the requests of this object.
    storepipe::Folder m_row;
    // The start of the paths that GetHierarchyTable gives to the rows below this folder.
    std::string m_path;
};

// Lists the direct sub-folders, or with CONVENIENT_DEPTH the whole tree below. The folder itself
// gets no row.
STDMETHODIMP Folder::GetHierarchyTable(ULONG flags, LPMAPITABLE* out)
{
    if (!out) return MAPI_E_INVALID_PARAMETER;
    std::vector<mapimem::PropArray> rows;
    // Depth-first, so each folder comes right before its sub-folders.
    HRESULT failed = S_OK;
    // A std::function because the lambda calls itself by name. It captures by reference, which
    // holds since it runs only within this method.
    std::function<void(uint64_t, LONG, const std::string&)> walk = [&](uint64_t parent, LONG depth,
                                                                      const std::string& path) {
        std::vector<storepipe::Folder> kids;
        HRESULT hr = ChildFolders(m_store, parent, kids);
        // walk returns nothing, so a failure is kept outside it. Folders still waiting in outer
        // loops are visited, but the rows are then dropped and the error returned.
        if (FAILED(hr)) { failed = hr; return; }
        for (auto& k : kids) {
            std::vector<storepipe::Folder> grand;
            bool deeper = (flags & CONVENIENT_DEPTH) != 0;
            // Needed at either depth, as PR_SUBFOLDERS tells whether this list is empty.
            ChildFolders(m_store, k.id, grand);
            mapiprop::PropBag bag;
            // The public subtrees themselves have no path; below them it starts.
            bool subtree = m_store->store == 2 && parent == m_store->root;
            // Agrees with FolderPath: in the public store IPM_SUBTREE has an empty path and its
            // child A gets "\A"; in a private store a child A of the root gets "\A" too.
            std::string childPath = subtree ? std::string() : path + "\\" + Narrow16(k.name);
            FolderValues(m_store, k, !grand.empty(), childPath, bag);
            // Counted from the folder the table was asked of: 1 for its direct children, 2 for
            // theirs.
            bag.SetLong(PR_DEPTH, depth);
            rows.push_back(bag.All());
            if (deeper) walk(k.id, depth + 1, childPath);
        }
    };
    walk(m_row.id, 1, m_path);
    if (FAILED(failed)) return failed;
    return mapitable::MemTable::Create(rows, {PR_ENTRYID, PR_DISPLAY_NAME_A, PR_DEPTH, PR_SUBFOLDERS}, out);
}

STDMETHODIMP Folder::GetContentsTable(ULONG flags, LPMAPITABLE* out)
{
    if (!out) return MAPI_E_INVALID_PARAMETER;
    std::vector<mapimem::PropArray> rows;
    {
        // Associated messages (forms, views) form a table of their own.
        bool associated = (flags & MAPI_ASSOCIATED) != 0;
        storepipe::Encoder e(storepipe::kGetContents);
        e.U32(m_store->store).U64(m_row.id);
        std::vector<storepipe::Summary> list;
        // The request has no filter, so the store sends normal and associated messages together
        // and the loop sorts them out.
        HRESULT hr = CallList(m_store->core, e, list);
        if (FAILED(hr)) return hr;
        auto parent = eid::Encode(m_store->Folder(m_row.id));
        for (const storepipe::Summary& s : list) {
            // Both sides are plain bools, so a row stays only if its kind is the one asked for.
            if (((s.flags & MSGFLAG_ASSOCIATED) != 0) != associated) continue;
            auto id = eid::Encode(m_store->Message(m_row.id, s.id));
            // The array size and the count given to rows below must change together.
            // PR_MESSAGE_FLAGS gets MSGFLAG_HASATTACH from the same attachment count as
            // PR_HASATTACH, so the two agree.
            SPropValue v[12] = {
                mapimem::BinaryValue(PR_ENTRYID, id.data(), static_cast<ULONG>(id.size())),
                mapimem::BinaryValue(PR_RECORD_KEY, id.data(), static_cast<ULONG>(id.size())),
                mapimem::BinaryValue(PR_PARENT_ENTRYID, parent.data(), static_cast<ULONG>(parent.size())),
                mapimem::StringValue(PR_SUBJECT_A, s.subject.c_str()),
                mapimem::StringValue(PR_SENDER_EMAIL_ADDRESS_A, s.sender.c_str()),
                mapimem::StringValue(PR_SENDER_NAME_A, s.senderName.c_str()),
                mapimem::StringValue(PR_MESSAGE_CLASS_A, s.messageClass.c_str()),
                mapimem::LongValue(PR_MESSAGE_SIZE, static_cast<LONG>(s.size)),
                mapimem::BoolValue(PR_HASATTACH, s.attachmentCount != 0),
                mapimem::LongValue(PR_MESSAGE_FLAGS, static_cast<LONG>(s.flags | (s.attachmentCount ? MSGFLAG_HASATTACH : 0))),
                mapimem::LongValue(PR_OBJECT_TYPE, MAPI_MESSAGE),
                mapimem::LongValue(PR_DEPTH, 0)};
            rows.emplace_back(12, v);
        }
    }
    return mapitable::MemTable::Create(rows, {PR_ENTRYID, PR_SUBJECT_A, PR_MESSAGE_CLASS_A, PR_MESSAGE_SIZE}, out);
}

// Within one store the store itself copies or moves by id; between stores each message is opened
// and written anew. The interface id is ignored, so dest has to be an IMAPIFolder.
STDMETHODIMP Folder::CopyMessages(LPENTRYLIST list, LPCIID, LPVOID dest, ULONG, LPMAPIPROGRESS, ULONG flags)
{
    if (!dest) return MAPI_E_INVALID_PARAMETER;
    std::vector<uint64_t> ids;
    HRESULT hr = MessageIds(m_store, list, ids);
    if (FAILED(hr)) return hr;
    mapimem::Buffer<SPropValue> destId;
    // Which folder dest is comes from its entry id and not from a cast to Folder, so the method
    // needs nothing of it beyond the interface.
    hr = HrGetOneProp(static_cast<IMAPIProp*>(static_cast<IMAPIFolder*>(dest)), PR_ENTRYID, destId.Out());
    if (FAILED(hr)) return hr;
    auto to = eid::Decode(destId->Value.bin.cb, destId->Value.bin.lpb);
    if (!to || to->kind != eid::Kind::Folder) return MAPI_E_INVALID_PARAMETER;
    if (to->store != m_store->store) {
        // Between the stores: a copy written through the destination folder.
        auto* target = static_cast<IMAPIFolder*>(dest);
        // Each copy is saved before the next message is opened. A failure returns at once and
        // leaves the copies saved so far in the destination.
        for (uint64_t mid : ids) {
            mapicom::Ref<IMessage> from, copy;
            if (FAILED(hr = OpenMessageObject(m_store, mid, MAPI_BEST_ACCESS, from.Out()))) return hr;
            if (FAILED(hr = target->CreateMessage(nullptr, 0, copy.Out()))) return hr;
            if (FAILED(hr = from->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, copy.Get(), 0, nullptr)))
                return hr;
            if (FAILED(hr = copy->SaveChanges(0))) return hr;
        }
        // A move deletes the sources only after every copy has been saved, so a failure while
        // copying removes none of them.
        return (flags & MESSAGE_MOVE) ? DeleteMessages(list, 0, nullptr, 0) : S_OK;
    }
    for (uint64_t mid : ids) {
        storepipe::Encoder e(storepipe::kCopyMessage);
        // The last number tells the store to move (1) or copy (0).
        e.U32(m_store->store).U64(mid).U64(to->folder).U32((flags & MESSAGE_MOVE) ? 1 : 0);
        std::vector<uint8_t> body;
        std::optional<storepipe::Reader> r;
        if (FAILED(hr = m_store->core->Call(e, body, r))) return hr;
    }
    return S_OK;
}

} // namespace

// Gives the direct children only; DeleteTree and GetHierarchyTable go deeper by calling it again
// for each child.
HRESULT ChildFolders(const StoreRef& s, uint64_t parent, std::vector<storepipe::Folder>& out)
{
    storepipe::Encoder e(storepipe::kGetHierarchy);
    e.U32(s->store).U64(parent);
    return CallList(s->core, e, out);
}

// The access flags are not looked at: MAPI_MODIFY from CreateFolder changes nothing here. The
// object is created last, so no failure before it leaves one behind.
HRESULT OpenFolderObject(const StoreRef& store, uint64_t fid, ULONG, IMAPIFolder** out)
{
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    storepipe::Folder row;
    HRESULT hr = GetFolderRow(store, fid, row);
    if (FAILED(hr)) return hr;
    // A private store's folder belongs to its mailbox.
    if (store->store == 1 && row.mailbox != store->mailbox.id) return MAPI_E_NOT_FOUND;
    std::vector<storepipe::Folder> kids;
    hr = ChildFolders(store, fid, kids);
    if (FAILED(hr)) return hr;
    std::string path;
    if (FAILED(hr = FolderPath(store, row, path))) return hr;
    *out = new Folder(store, row, !kids.empty(), path);
    return S_OK;
}

} // namespace mapicore
