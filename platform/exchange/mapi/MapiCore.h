// What the session's objects share: the session core (profile values, the
// store link, the mailbox logged on to, the notifier) and the factories of
// the store objects. A core is shared by every object opened through the
// session and outlives the session object; its members lock themselves.
#pragma once
#include "EntryId.h"
#include "MapiProfiles.h"
#include "StoreLink.h"
#include "edkmdb.h"

#include <windows.h>
#include <mapix.h>

#include <memory>
#include <mutex>
#include <string>

namespace mapicore {

class Notifier;

struct MailboxInfo {
    uint64_t id = 0, root = 0;
    std::string displayName, address, dn;
};

struct SessionCore {
    ~SessionCore();
    ProfileConfig profile;
    std::string server;    // home server of the profile
    std::string mailboxDN; // the profile's mailbox
    MailboxInfo mailbox;   // the store mailbox of mailboxDN (id 0 when none)
    StoreLink link;
    std::mutex lock;
    std::shared_ptr<Notifier> notifier; // made by the first Advise (under lock)
    Notifier& Notify();

    HRESULT Call(storepipe::Encoder& e, std::vector<uint8_t>& body, std::optional<storepipe::Reader>& r)
    {
        return link.Call(e, body, r);
    }
};
using Core = std::shared_ptr<SessionCore>;

// A store opened through a session: which store, which mailbox.
struct StoreCtx {
    Core core;
    uint8_t store = 1; // storepipe::Store
    MailboxInfo mailbox; // private stores
    std::string storeDN;
    uint64_t root = 0;   // the store's root folder
    std::vector<uint8_t> StoreEntryID() const;
    eid::StoreObject Folder(uint64_t fid) const;
    eid::StoreObject Message(uint64_t folder, uint64_t mid) const;
};
using StoreRef = std::shared_ptr<const StoreCtx>;

// The mailbox of a directory name: its SMTP address from the directory,
// then the store's mailbox of that address (made when the store has none).
HRESULT ResolveMailbox(const Core& core, const std::string& dn, MailboxInfo& out);

HRESULT OpenStoreObject(const Core& core, const eid::StoreObject& id, ULONG flags, IMsgStore** out);
HRESULT OpenFolderObject(const StoreRef& store, uint64_t fid, ULONG flags, IMAPIFolder** out);
HRESULT OpenMessageObject(const StoreRef& store, uint64_t mid, ULONG flags, IMessage** out);
HRESULT NewMessageObject(const StoreRef& store, uint64_t folder, bool associated, IMessage** out);
// A folder's permissions table (PR_ACL_TABLE).
HRESULT OpenAclTable(const StoreRef& store, uint64_t folder, IExchangeModifyTable** out);
// OpenEntry inside a store: null id = the root folder.
HRESULT OpenInStore(const StoreRef& store, ULONG cb, LPENTRYID id, ULONG flags, ULONG* type, LPUNKNOWN* out);
// CompareEntryIDs of sessions and stores.
HRESULT CompareIds(ULONG cb1, LPENTRYID e1, ULONG cb2, LPENTRYID e2, ULONG* result);

// Store-wire value of a property (StorePipe.h) and back.
bool ToWire(const SPropValue& v, storepipe::Property& out);
bool FromWire(const storepipe::Property& p, SPropValue& v, std::vector<uint8_t>& keep);

bool Initialized();

// A store call whose reply is a counted list of T (Folder, Summary, Mailbox, AclEntry).
template <class T>
HRESULT CallList(const Core& core, storepipe::Encoder& request, std::vector<T>& out)
{
    std::vector<uint8_t> body;
    std::optional<storepipe::Reader> r;
    HRESULT hr = core->Call(request, body, r);
    if (FAILED(hr)) return hr;
    uint32_t n = 0;
    if (!r->Count(n)) return MAPI_E_CALL_FAILED;
    out.resize(n);
    for (auto& x : out)
        if (!r->Get(x)) return MAPI_E_CALL_FAILED;
    return S_OK;
}

// The child folders of a folder (0: the store's roots).
HRESULT ChildFolders(const StoreRef& s, uint64_t parent, std::vector<storepipe::Folder>& out);

// The store keeps 8-bit text as UTF-16 code units below 256.
inline std::string Narrow16(const std::u16string& s)
{
    std::string r;
    for (char16_t c : s) r += c < 256 ? static_cast<char>(c) : '?';
    return r;
}
inline std::u16string Wide(const std::string& s)
{
    std::u16string w;
    for (unsigned char c : s) w += c;
    return w;
}

} // namespace mapicore
