// MAPIInitialize, MAPILogonEx and the session: profile values read at
// logon, the mailbox resolved through the directory, the stores table,
// OpenMsgStore, OpenEntry and CompareEntryIDs.
#include "AddrBook.h"
#include "MapiCom.h"
#include "MapiCore.h"
#include "MapiMem.h"
#include "MapiNotify.h"
#include "MemTable.h"

#include "DirPipe.h"
#include "edkmdb.h"

#include <mapitags.h>
#include <mapiutil.h>

#include <atomic>
#include <cstring>

namespace mapicore {

namespace {

// Counts MAPIInitialize calls not yet matched by MAPIUninitialize. It is atomic because any thread
// may make either call, and MAPILogonEx refuses to work while it is 0.
std::atomic<long> g_initCount{0};

// Profile tags the logon reads.
constexpr ULONG kHomeServer = PR_PROFILE_HOME_SERVER;
// The user DN is preferred as the mailbox to log on to; kProfileMailbox is read only when this one
// is empty.
constexpr ULONG kProfileUser = PR_PROFILE_USER;
constexpr ULONG kProfileMailbox = PR_PROFILE_MAILBOX;
// Fallback for kHomeServer. When both are empty, the logon takes the local computer name as the
// server.
constexpr ULONG kProfileServer = 0x660C001E;
constexpr ULONG kResourceType = 0x3E030003;
constexpr ULONG kResourceFlags = 0x30090003;

std::string ComputerName()
{
    // The buffer starts zeroed, so a failed GetComputerNameA yields an empty string rather than
    // stray bytes.
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD n = sizeof name;
    GetComputerNameA(name, &n);
    return name;
}

// Turns hex text into bytes, two digits at a time: "1A2B" gives 0x1A, 0x2B. A pair that strtoul
// cannot read to its end, such as "1G", discards the whole result, and a lone last digit is
// ignored. An empty result therefore means either no text or bad text.
std::vector<uint8_t> HexBytes(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        char b[3] = {hex[i], hex[i + 1], 0};
        char* end = nullptr;
        unsigned long v = std::strtoul(b, &end, 16);
        if (*end) return {};
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

// Profile values are kept as text, so the resource type can be the INF's symbolic name or the
// decimal form of the same constant. Both spellings must be accepted.
bool IsStoreProvider(const ProfileSection& s)
{
    std::string t = s.Get(kResourceType);
    return t == "MAPI_STORE_PROVIDER" || t == "33";
}

// The session object holds only the shared core. Stores opened from it get the same core, so the
// profile, link, mailbox and notifier stay alive while a store still uses them, even after the
// session object is released.
class Session : public mapicom::ComObject<IMAPISession> {
public:
    explicit Session(Core core) : m_core(std::move(core)) {}

    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR* err) override
    {
        if (err) *err = nullptr;
        return S_OK;
    }
    STDMETHODIMP GetMsgStoresTable(ULONG, LPMAPITABLE* out) override;
    STDMETHODIMP OpenMsgStore(ULONG_PTR, ULONG cb, LPENTRYID id, LPCIID, ULONG flags, LPMDB* out) override
    {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        // Accepts store entry IDs only. Folder and message IDs have to go through OpenEntry, which
        // first opens the store they belong to.
        auto o = eid::Decode(cb, id);
        if (!o || o->kind != eid::Kind::Store) return MAPI_E_INVALID_ENTRYID;
        return OpenStoreObject(m_core, *o, flags, out);
    }
    STDMETHODIMP OpenAddressBook(ULONG_PTR, LPCIID, ULONG, LPADRBOOK* out) override
    {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        return AbOpenAddressBook(this, out);
    }
    STDMETHODIMP OpenProfileSection(LPMAPIUID, LPCIID, ULONG, LPPROFSECT*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetStatusTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID id, LPCIID, ULONG flags, ULONG* type, LPUNKNOWN* out) override
    {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        // An empty ID is an error here because a session has no root object. The same call on a
        // store opens its root folder instead.
        if (!id || !cb) return MAPI_E_INVALID_ENTRYID;
        // Address book IDs are tested first, since they are handed to the address book whole and
        // eid::Decode is meant for store IDs only.
        if (AbIsAddressBookEntryID(cb, id)) {
            mapicom::Ref<IAddrBook> ab;
            HRESULT hr = AbOpenAddressBook(this, ab.Out());
            if (FAILED(hr)) return hr;
            return ab->OpenEntry(cb, id, nullptr, flags, type, out);
        }
        auto o = eid::Decode(cb, id);
        if (!o) return MAPI_E_INVALID_ENTRYID;
        mapicom::Ref<IMsgStore> store;
        eid::StoreObject s;
        s.kind = eid::Kind::Store;
        s.store = o->store;
        // A folder or message ID can carry mailbox 0, which then means the mailbox of this logon:
        // with a session mailbox of 7, an ID holding 0 opens store 7 and one holding 9 opens store
        // 9. Public store IDs carry no mailbox.
        s.mailbox = o->store == 1 ? (o->mailbox ? o->mailbox : m_core->mailbox.id) : 0;
        if (o->kind == eid::Kind::Store) {
            if (type) *type = MAPI_STORE;
            return OpenStoreObject(m_core, *o, flags, reinterpret_cast<IMsgStore**>(out));
        }
        // The containing store is opened just for this call, and its own OpenEntry does the rest.
        // The Ref drops the store on return, so an opened object must not rely on the store object
        // itself.
        HRESULT hr = OpenStoreObject(m_core, s, flags, store.Out());
        if (FAILED(hr)) return hr;
        return store->OpenEntry(cb, id, nullptr, flags, type, out);
    }
    STDMETHODIMP CompareEntryIDs(ULONG cb1, LPENTRYID e1, ULONG cb2, LPENTRYID e2, ULONG, ULONG* result) override
    {
        return CompareIds(cb1, e1, cb2, e2, result);
    }
    STDMETHODIMP Advise(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP Unadvise(ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP MessageOptions(ULONG_PTR, ULONG, LPTSTR, LPMESSAGE) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP QueryDefaultMessageOpt(LPTSTR, ULONG, ULONG*, LPSPropValue*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP EnumAdrTypes(ULONG, ULONG*, LPTSTR**) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP QueryIdentity(ULONG* cb, LPENTRYID* id) override
    {
        if (!cb || !id) return MAPI_E_INVALID_PARAMETER;
        *id = nullptr;
        // A logon whose profile names no user or mailbox still succeeds, and such a session has no
        // identity to report.
        if (m_core->mailboxDN.empty()) return MAPI_E_NOT_FOUND;
        return AbMailUserEntryID(m_core->mailboxDN.c_str(), cb, id);
    }
    STDMETHODIMP Logoff(ULONG_PTR, ULONG, ULONG) override { return S_OK; }
    STDMETHODIMP SetDefaultStore(ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP AdminServices(ULONG, LPSERVICEADMIN*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP ShowForm(ULONG_PTR, LPMDB, LPMAPIFOLDER, LPCIID, ULONG, LPMESSAGE, ULONG, ULONG, ULONG, ULONG,
                          LPSTR) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP PrepareForm(LPCIID, LPMESSAGE, ULONG*) override { return MAPI_E_NO_SUPPORT; }

    const Core& CoreOf() const { return m_core; }

protected:
    bool Supports(REFIID riid) const override { return IsEqualIID(riid, IID_IMAPISession); }

private:
    Core m_core;
};

// Builds one row per store provider section of the profile copy taken at logon, so later changes
// to the registry don't show up until the next logon. Sections of other kinds, such as services,
// are skipped.
STDMETHODIMP Session::GetMsgStoresTable(ULONG, LPMAPITABLE* out)
{
    if (!out) return MAPI_E_INVALID_PARAMETER;
    std::vector<mapimem::PropArray> rows;
    for (const ProfileSection& s : m_core->profile.sections) {
        if (!IsStoreProvider(s)) continue;
        std::vector<uint8_t> provider = HexBytes(s.Get(PR_MDB_PROVIDER));
        // The length test must come before memcmp, because HexBytes returns an empty vector for
        // missing or malformed text. Anything that is not exactly the public GUID is listed as the
        // private store.
        bool isPublic = provider.size() == 16 && std::memcmp(provider.data(), pbExchangeProviderPublicGuid, 16) == 0;
        std::string flagsText = s.Get(kResourceFlags);
        LONG flags = 0;
        // NO_DEFAULT anywhere in the text overrides STATUS_DEFAULT_STORE, so a section naming both
        // is not offered as the default store.
        if (flagsText.find("STATUS_DEFAULT_STORE") != std::string::npos && flagsText.find("NO_DEFAULT") == std::string::npos)
            flags |= STATUS_DEFAULT_STORE;
        if (flagsText.find("STATUS_PRIMARY_STORE") != std::string::npos) flags |= STATUS_PRIMARY_STORE;
        // A temporary context is filled just far enough to encode the same entry ID that an opened
        // store would report. It has no root folder and must not be used to open anything.
        StoreCtx ctx;
        ctx.core = m_core;
        ctx.store = isPublic ? 2 : 1;
        if (!isPublic) ctx.mailbox = m_core->mailbox;
        std::vector<uint8_t> id = ctx.StoreEntryID();
        std::string name = isPublic ? "Public Folders"
                                    : "Mailbox - " + (m_core->mailbox.displayName.empty() ? s.Get(PR_DISPLAY_NAME_A)
                                                                                          : m_core->mailbox.displayName);
        SPropValue v[7] = {mapimem::BinaryValue(PR_ENTRYID, id.data(), static_cast<ULONG>(id.size())),
                           mapimem::StringValue(PR_DISPLAY_NAME_A, name.c_str()),
                           mapimem::BoolValue(PR_DEFAULT_STORE, (flags & STATUS_DEFAULT_STORE) != 0),
                           mapimem::LongValue(PR_RESOURCE_FLAGS, flags),
                           mapimem::BinaryValue(PR_MDB_PROVIDER, provider.data(), static_cast<ULONG>(provider.size())),
                           mapimem::BinaryValue(PR_RECORD_KEY, id.data(), static_cast<ULONG>(id.size())),
                           mapimem::LongValue(PR_OBJECT_TYPE, MAPI_STORE)};
        rows.emplace_back(7, v);
    }
    return mapitable::MemTable::Create(rows, {PR_ENTRYID, PR_DISPLAY_NAME_A, PR_DEFAULT_STORE, PR_MDB_PROVIDER}, out);
}

} // namespace

bool Initialized() { return g_initCount > 0; }

// Runs when the last holder of the core lets go. The notifier is shut down explicitly here, and it
// may never have been created if nobody asked for notifications.
SessionCore::~SessionCore()
{
    if (notifier) notifier->Shutdown();
}

Notifier& SessionCore::Notify()
{
    // Creation waits for the first Advise or Unadvise. The lock keeps two threads from each
    // creating a notifier, and the reference stays valid only while the core lives.
    std::lock_guard<std::mutex> g(lock);
    if (!notifier) notifier = Notifier::Create();
    return *notifier;
}

std::vector<uint8_t> StoreCtx::StoreEntryID() const
{
    eid::StoreObject o;
    o.kind = eid::Kind::Store;
    o.store = store;
    // Store 1 is private and is named by mailbox id plus mailbox DN. Store 2 is public, so its id
    // stays 0 and the DN slot carries the store's DN.
    o.mailbox = store == 1 ? mailbox.id : 0;
    o.mailboxDN = store == 1 ? mailbox.dn : storeDN;
    return eid::Encode(o);
}

eid::StoreObject StoreCtx::Folder(uint64_t fid) const
{
    eid::StoreObject o;
    o.kind = eid::Kind::Folder;
    o.store = store;
    o.mailbox = store == 1 ? mailbox.id : 0;
    o.folder = fid;
    return o;
}

eid::StoreObject StoreCtx::Message(uint64_t folder, uint64_t mid) const
{
    eid::StoreObject o = Folder(folder);
    o.kind = eid::Kind::Message;
    o.message = mid;
    return o;
}

// Finds the mailbox behind a directory DN in two steps: the directory gives the SMTP address and
// display name, then the store's list is matched on that address to get the id and root folder.
// The output is reset first, so dn must not refer to a string inside out. On failure out can be
// partly filled.
HRESULT ResolveMailbox(const Core& core, const std::string& dn, MailboxInfo& out)
{
    out = MailboxInfo{};
    out.dn = dn;
    dir::ReadRequest req;
    req.dn = dn;
    req.attributes = {"Proxy-Addresses", "Display-Name"};
    std::vector<uint8_t> reply;
    if (dir::PipeTransact(dir::Op::Read, dir::Encode(req), reply) != 0) return MAPI_E_NETWORK_ERROR;
    dir::Reader r(reply);
    auto status = dir::DecodeStatus(r);
    if (!status) return MAPI_E_CALL_FAILED;
    if (status->code != 0) return MAPI_E_NOT_FOUND;
    auto attrs = dir::DecodeAttributes(r);
    if (!attrs) return MAPI_E_CALL_FAILED;
    for (const auto& a : *attrs) {
        // With "smtp:a@x" followed by "SMTP:b@x" the result is b@x, because the upper-case entry
        // replaces what was found. In the reverse order b@x also stays, as a lower-case entry
        // counts only while the address is empty.
        if (dir::EqualNoCase(a.name, "Display-Name") && !a.values.empty()) out.displayName = a.values[0].text();
        if (dir::EqualNoCase(a.name, "Proxy-Addresses"))
            for (const auto& v : a.values) {
                std::string_view t = v.text();
                // The primary address is the one with the upper-case type.
                if (t.substr(0, 5) == "SMTP:" || (out.address.empty() && dir::EqualNoCase(t.substr(0, 5), "smtp:")))
                    out.address = std::string(t.substr(5));
            }
    }
    if (out.address.empty()) return MAPI_E_NOT_FOUND; // no mailbox for this object
    storepipe::Encoder list(storepipe::kListMailboxes);
    std::vector<storepipe::Mailbox> mailboxes;
    HRESULT hr = CallList(core, list, mailboxes);
    if (FAILED(hr)) return hr;
    for (const storepipe::Mailbox& m : mailboxes) {
        // Addresses are compared without regard to case, so a difference in case between directory
        // and store doesn't lead to a second mailbox.
        if (_stricmp(m.address.c_str(), out.address.c_str()) == 0) {
            out.id = m.id;
            out.root = m.rootFolder;
            if (out.displayName.empty()) out.displayName = Narrow16(m.displayName);
            return S_OK;
        }
    }
    // The store makes a mailbox at its first logon.
    storepipe::Encoder create(storepipe::kCreateMailbox);
    create.WText(Wide(out.displayName.empty() ? out.address : out.displayName)).Text(out.address);
    std::vector<uint8_t> body;
    std::optional<storepipe::Reader> f;
    hr = core->Call(create, body, f);
    if (FAILED(hr)) return hr;
    // The reply holds the new id and then the root folder, and must be read in that order. A short
    // reply fails the call.
    if (!f->U64(out.id) || !f->U64(out.root)) return MAPI_E_CALL_FAILED;
    return S_OK;
}

HRESULT CompareIds(ULONG cb1, LPENTRYID e1, ULONG cb2, LPENTRYID e2, ULONG* result)
{
    if (!result) return MAPI_E_INVALID_PARAMETER;
    *result = FALSE;
    if (!e1 || !e2 || !cb1 || !cb2) return MAPI_E_INVALID_ENTRYID;
    bool ab1 = AbIsAddressBookEntryID(cb1, e1), ab2 = AbIsAddressBookEntryID(cb2, e2);
    if (ab1 || ab2) {
        // An address book ID and any other kind of ID can't name the same object, so this is a
        // successful comparison with the FALSE already stored, not an error.
        if (ab1 != ab2) return S_OK;
        return AbCompareEntryIDs(cb1, e1, cb2, e2, result);
    }
    auto a = eid::Decode(cb1, e1);
    auto b = eid::Decode(cb2, e2);
    if (!a || !b) return MAPI_E_INVALID_ENTRYID;
    *result = eid::Same(*a, *b) ? TRUE : FALSE;
    return S_OK;
}

} // namespace mapicore

std::string MapiSessionServer(IMAPISession* session)
{
    // Our sessions only: every IMAPISession of this process comes from MAPILogonEx here.
    if (!session) return {};
    auto* s = static_cast<mapicore::Session*>(session);
    return s->CoreOf()->server;
}

STDAPI MAPIInitialize(LPVOID)
{
    ++mapicore::g_initCount;
    return S_OK;
}

STDAPI_(void) MAPIUninitialize()
{
    // Counts down without passing zero. A failed exchange reloads n, so the test n > 0 is repeated
    // on the current value: with a count of 1 and two threads here, one makes it 0 and the other
    // leaves.
    long n = mapicore::g_initCount.load();
    while (n > 0 && !mapicore::g_initCount.compare_exchange_weak(n, n - 1)) {
    }
}

STDAPI MAPILogonEx(ULONG_PTR, LPTSTR lpszProfileName, LPTSTR, ULONG ulFlags, LPMAPISESSION* lppSession)
{
    using namespace mapicore;
    if (!lppSession) return MAPI_E_INVALID_PARAMETER;
    *lppSession = nullptr;
    if (!Initialized()) return MAPI_E_NOT_INITIALIZED;
    // This assignment needs LPTSTR to be char*, so the file must be built without UNICODE. An
    // empty name falls back to the default profile only if the caller passes MAPI_USE_DEFAULT.
    std::string name = lpszProfileName ? lpszProfileName : "";
    if (name.empty() && (ulFlags & MAPI_USE_DEFAULT)) name = DefaultProfileName();
    auto cfg = ReadProfile(name);
    if (!cfg) return MAPI_E_LOGON_FAILED;
    auto core = std::make_shared<SessionCore>();
    core->profile = *cfg;
    core->server = cfg->Find(kHomeServer);
    if (core->server.empty()) core->server = cfg->Find(kProfileServer);
    if (core->server.empty()) core->server = ComputerName();
    core->mailboxDN = cfg->Find(kProfileUser);
    if (core->mailboxDN.empty()) core->mailboxDN = cfg->Find(kProfileMailbox);
    // The store link is checked before the mailbox is resolved, so an unreachable store is
    // reported as such before any directory lookup, even when the profile has no mailbox.
    HRESULT hr = core->link.Check();
    if (FAILED(hr)) return hr;
    if (!core->mailboxDN.empty()) {
        hr = ResolveMailbox(core, core->mailboxDN, core->mailbox);
        // A DN with no mailbox behind it is a profile problem and is reported as a failed logon.
        // Network and store errors keep their own codes so that callers can tell them apart.
        if (FAILED(hr)) return hr == MAPI_E_NOT_FOUND ? MAPI_E_LOGON_FAILED : hr;
    }
    *lppSession = new Session(core);
    return S_OK;
}
