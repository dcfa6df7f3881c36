// The scanner stand-in's manual run. Every item is read whole through MAPI
// and handed to the engine; an item the engine could not scan (or that
// could not be read) is counted as not scanned, never as clean.
#include "BrelmScan.h"

#include <mapix.h>
#include <mapiutil.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "BlockRules.h"
#include "BrelmActions.h"
#include "MailboxLogon.h"
#include "ScannerCommands.h"
#include "Torscan32.h"
#include <initguid.h>

#include "edkmdb.h"  // its ids defined here

namespace brelm {

namespace {

// Keeps the trailing backslash, so a file name can be appended directly: from "C:\Product\run.exe"
// the last backslash is at index 10 and the first 11 characters, "C:\Product\", are returned.
std::string ProgramFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p(path, n);
    return p.substr(0, p.rfind('\\') + 1);
}

std::string ComputerName()
{
    // The zeroed buffer makes a failed call yield an empty string.
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD n = sizeof name;
    GetComputerNameA(name, &n);
    return name;
}

// ---- the engine

enum class Verdict { Clean, Infected, NotScanned };

// What one engine scan reads from and writes to. The bytes are borrowed from the caller; pos is
// kept between 0 and their size by the request handlers. The verdict starts as Clean and is
// changed by the callback, or by Engine::Scan when the engine's status is not good.
struct MemoryObject {
    const std::string* bytes = nullptr;
    std::string name;
    size_t pos = 0;
    Verdict verdict = Verdict::Clean;
    std::string virus;
};

// The engine never gets the buffer itself: it asks for the object as if it were a file, and each
// request is answered in place. In the request, arg is often both input and output, for example
// the wanted length going in and the length delivered coming out.
DWORD WINAPI EngineCallback(void* user, WORD message, WORD, DWORD_PTR value)
{
    auto* o = static_cast<MemoryObject*>(user);
    switch (message) {
    case AVM_OBJECTFOUND: {
        // Infected is final: a later "not scanned" message does not lower it. If several finds are
        // reported, the last name stays.
        o->verdict = Verdict::Infected;
        const auto* found = reinterpret_cast<const AVFoundRecord*>(value);
        // The length is bounded because the name may fill its field without a terminating zero.
        if (found) o->virus.assign(found->szName, strnlen(found->szName, AV_VIRUSNAME_MAX));
        break;
    }
    case AVM_OBJECTNOTSCANNED:
        // Part of an object that could not be scanned spoils a clean verdict, but must not hide a
        // find already made.
        if (o->verdict != Verdict::Infected) o->verdict = Verdict::NotScanned;
        break;
    case AVM_VIRTUALOBJECT: {
        auto* r = reinterpret_cast<AVObjectRequest*>(value);
        const size_t size = o->bytes->size();
        switch (r->wType) {
        case AVO_NOT: r->arg = !r->arg; break;
        case AVO_NAME:
        case AVO_FULLNAME: {
            char* out = reinterpret_cast<char*>(r->arg);
            // One byte is kept back for the terminating zero, so a longer name is cut to
            // AV_OBJECTNAME_MAX - 1 characters.
            size_t n = std::min(o->name.size(), size_t(AV_OBJECTNAME_MAX - 1));
            std::memcpy(out, o->name.data(), n);
            out[n] = 0;
            break;
        }
        case AVO_EXTENSION: {
            char* out = reinterpret_cast<char*>(r->arg);
            // The extension is given without its dot: "a.tar.gz" yields "gz", and a name without a
            // dot yields an empty string. The cut to AV_EXTENSION_MAX - 1 leaves room for the zero
            // copied along with it.
            size_t dot = o->name.rfind('.');
            std::string ext = dot == std::string::npos ? "" : o->name.substr(dot + 1, AV_EXTENSION_MAX - 1);
            std::memcpy(out, ext.c_str(), ext.size() + 1);
            break;
        }
        case AVO_SIZE: r->arg = size; break;
        // Opening rewinds, so the engine can open the same object several times and start at the
        // first byte each time.
        case AVO_OPENREAD: o->pos = 0; r->arg = 1; break;
        // Opening for writing is refused: the bytes belong to the caller and are const, so this
        // path can report but not repair.
        case AVO_OPENWRITE: r->arg = 0; break;
        case AVO_CLOSE: break;
        case AVO_READ: {
            // A read is cut at the end of the data. With 10 bytes, pos 8 and 4 wanted, 2 are
            // copied, arg becomes 2 and pos 10; the next read then delivers 0.
            size_t n = std::min(size_t(r->arg), size - std::min(o->pos, size));
            std::memcpy(reinterpret_cast<void*>(r->arg2), o->bytes->data() + o->pos, n);
            o->pos += n;
            r->arg = n;
            break;
        }
        // The comma expression moves the position and answers 1, even for a seek to 0. A target
        // past the end answers 0 and leaves pos alone, which keeps the subtraction in the read
        // from wrapping.
        case AVO_SEEKSET: r->arg = r->arg <= size ? (o->pos = r->arg, 1) : 0; break;
        // The distance counts backwards from the end: with 10 bytes, an arg of 3 puts pos at 7.
        case AVO_SEEKEND: r->arg = r->arg <= size ? (o->pos = size - r->arg, 1) : 0; break;
        case AVO_TELL: r->arg = o->pos; break;
        case AVO_EOF: r->arg = o->pos >= size; break;
        // A request not known here is answered with 0.
        default: r->arg = 0; break;
        }
        break;
    }
    default: break;
    }
    return 0;
}

// Owns the loaded engine library and one initialised handle to it. Open must have succeeded before
// Scan gives a real verdict. A failed Open needs no cleaning up by the caller, because the
// destructor looks at what was reached.
class Engine {
public:
    bool Open()
    {
        const std::string folder = ProgramFolder();
        m_lib = LoadLibraryA((folder + "Torscan32.dll").c_str());
        if (!m_lib) return false;
        auto init = reinterpret_cast<PFN_AVInitialise>(reinterpret_cast<void(*)()>(GetProcAddress(m_lib, "_AVInitialise")));
        m_scan = reinterpret_cast<PFN_AVScanObject>(reinterpret_cast<void(*)()>(GetProcAddress(m_lib, "_AVScanObject")));
        m_close = reinterpret_cast<PFN_AVClose>(reinterpret_cast<void(*)()>(GetProcAddress(m_lib, "_AVClose")));
        // With one of the three entry points missing the engine is not used; the library stays
        // loaded until the destructor frees it.
        if (!init || !m_scan || !m_close) return false;
        // The engine path goes in without its last backslash, "C:\Product" for "C:\Product\". The
        // tag holds only a pointer to this string, so it has to live until init returns.
        std::string dats = folder.substr(0, folder.size() - 1);
        AVTagEntry tags[] = {{sizeof(AVTagEntry), AVT_ENGINEPATH, DWORD(dats.size()), DWORD_PTR(dats.c_str())}};
        AVTagList list{sizeof(AVTagList), 1, tags};
        // The block begins with its own size as a WORD, set before the call; after it, the handle
        // is read from the same block.
        BYTE block[AV_INITBLOCK_SIZE] = {};
        *reinterpret_cast<WORD*>(block) = AV_INITBLOCK_SIZE;
        if (init(&list, block) != AVS_OK) return false;
        std::memcpy(&m_handle, block + AV_INITBLOCK_HANDLE, sizeof m_handle);
        return m_open = true;
    }
    ~Engine()
    {
        // The handle is closed first, since m_close points into the library that is unloaded next.
        if (m_open) m_close(m_handle);
        if (m_lib) FreeLibrary(m_lib);
    }
    Verdict Scan(const std::string& bytes, const std::string& name, std::string* virus)
    {
        // An engine that is not open yields NotScanned, never Clean.
        if (!m_open) return Verdict::NotScanned;
        MemoryObject o;
        o.bytes = &bytes;
        o.name = name;
        // The object on this stack frame goes in as the user data, and EngineCallback casts it
        // back. It must therefore stay in place for the whole scan call.
        AVTagEntry tags[] = {{sizeof(AVTagEntry), AVT_CALLBACK, 4, DWORD_PTR(&EngineCallback)},
                             {sizeof(AVTagEntry), AVT_USERDATA, 4, DWORD_PTR(&o)},
                             {sizeof(AVTagEntry), AVT_VIRTUALOBJECT, 0, DWORD_PTR(&o)}};
        AVTagList list{sizeof(AVTagList), 3, tags};
        BYTE result[AV_RESULT_SIZE] = {};
        *reinterpret_cast<WORD*>(result) = AV_RESULT_SIZE;
        DWORD status = m_scan(m_handle, &list, result);
        // Only the low 16 bits of the status are compared. A bad status turns Clean into
        // NotScanned, because silence from a failed scan proves nothing; a find reported before
        // the failure is kept.
        if ((status & 0xFFFF) != AVS_OK && o.verdict == Verdict::Clean) o.verdict = Verdict::NotScanned;
        if (virus) *virus = o.virus;
        return o.verdict;
    }

private:
    HMODULE m_lib = nullptr;
    PFN_AVScanObject m_scan = nullptr;
    PFN_AVClose m_close = nullptr;
    DWORD m_handle = 0;
    bool m_open = false;
};

// ---- MAPI

template <class T>
struct Released {
    // Holds one COM reference and releases it at the end of the scope. The address operator hands
    // out the inner pointer for out parameters and does not release an earlier one, so use it only
    // while p is null. Do not copy the object: both copies would release the same reference.
    T* p = nullptr;
    ~Released() { if (p) p->Release(); }
    T** operator&() { return &p; }
    T* operator->() { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Frees a queried row set together with its values. Strings and entry ids read from the rows point
// into it, so whatever has to outlast this object must be copied.
struct Rows {
    LPSRowSet p = nullptr;
    ~Rows() { if (p) FreeProws(p); }
};

// The alias is appended to this prefix to form the mailbox's full directory name for the logon.
const char kOrgSite[] = "/o=Corvane/ou=Lab/cn=Recipients/cn=";

std::string Lower(std::string s)
{
    // tolower is undefined for negative values, hence the cast for characters above 127.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct Mailbox {
    std::string alias;
    std::string displayName;
};

// Every mailbox of the store, through a session of the first known one.
std::vector<Mailbox> ListMailboxes(const std::string& server)
{
    std::vector<Mailbox> out;
    Released<IMAPISession> session;
    // The tick count in the profile name keeps the profiles of successive runs apart.
    if (FAILED(exchange::LogOnMailboxProfile("Brelm list " + std::to_string(GetTickCount()),
                                             std::string(kOrgSite) + "Administrator", server, &session)))
        return out;
    Released<IMAPITable> stores;
    if (FAILED(session->GetMsgStoresTable(0, &stores))) return out;
    SizedSPropTagArray(1, cols) = {1, {PR_ENTRYID}};
    Rows rows;
    if (FAILED(HrQueryAllRows(stores.p, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows.p)) ||
        rows.p->cRows == 0)
        return out;
    // Only the first store of the session is used here; the id points into rows, which stays alive
    // until the function returns.
    const SBinary& eid = rows.p->aRow[0].lpProps[0].Value.bin;
    Released<IMsgStore> store;
    if (FAILED(session->OpenMsgStore(0, eid.cb, reinterpret_cast<LPENTRYID>(eid.lpb), nullptr, MAPI_BEST_ACCESS, &store)))
        return out;
    Released<IExchangeManageStore> manage;
    // The mailbox table comes from Exchange's own interface on the store. A store without it ends
    // the listing with an empty result.
    if (FAILED(store->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<void**>(&manage)))) return out;
    Released<IMAPITable> table;
    if (FAILED(manage->GetMailboxTable(const_cast<LPSTR>(server.c_str()), &table, 0))) return out;
    SizedSPropTagArray(2, mcols) = {2, {PR_DISPLAY_NAME_A, PR_EMAIL_ADDRESS_A}};
    Rows list;
    if (FAILED(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&mcols), nullptr, nullptr, 0, &list.p)))
        return out;
    for (ULONG i = 0; i < list.p->cRows; ++i) {
        const SPropValue* v = list.p->aRow[i].lpProps;
        // MAPI puts an error value in the slot of a property it does not have, so the type is
        // checked before the string pointer is read.
        std::string address = PROP_TYPE(v[1].ulPropTag) == PT_STRING8 ? v[1].Value.lpszA : "";
        std::string name = PROP_TYPE(v[0].ulPropTag) == PT_STRING8 ? v[0].Value.lpszA : "";
        // The alias is the part before the "@"; without one, find returns npos and the whole
        // address is taken.
        std::string alias = address.substr(0, address.find('@'));
        // A row without an alias is dropped, because the later logon is built from it.
        if (!alias.empty()) out.push_back({alias, name});
    }
    return out;
}

// A target of the run: one mailbox, or one public folder with its
// sub-folders; the ids of every message in it.
struct Target {
    std::string name;
    bool folder = false;
    // Members are destroyed in reverse order, so the store is released before the session it was
    // opened from. Keep this order when adding fields.
    std::shared_ptr<IMAPISession> session;
    std::shared_ptr<IMsgStore> store;
    std::vector<std::string> ids;
};

// Takes over the reference the caller holds, without adding one, and ends it with Release instead
// of delete. The caller must not release the raw pointer as well.
template <class T>
std::shared_ptr<T> Shared(T* p)
{
    return std::shared_ptr<T>(p, [](T* q) { if (q) q->Release(); });
}

SizedSPropTagArray(1, kEntryIdColumn) = {1, {PR_ENTRYID}};

// The length comes from cb, as an entry id is binary and may contain zero bytes.
std::string Bytes(const SBinary& b) { return std::string(reinterpret_cast<const char*>(b.lpb), b.cb); }

template <class T>
HRESULT OpenId(IMsgStore* store, const std::string& id, T** out)
{
    ULONG type = 0;
    // No interface is asked for, so MAPI returns the default one for the kind of entry. T must
    // match that kind, since the cast is not checked.
    return store->OpenEntry(ULONG(id.size()), reinterpret_cast<LPENTRYID>(const_cast<char*>(id.data())), nullptr,
                            MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN*>(out));
}

// The messages of the folder, and of every folder below it.
void AddMessages(IMsgStore* store, IMAPIFolder* top, std::vector<std::string>& ids)
{
    auto contents = [&](IMAPIFolder* folder) {
        Released<IMAPITable> table;
        // A folder whose contents cannot be listed adds no ids, and the walk goes on with the
        // others.
        if (FAILED(folder->GetContentsTable(0, &table))) return;
        Rows c;
        if (FAILED(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&kEntryIdColumn), nullptr, nullptr, 0, &c.p)))
            return;
        for (ULONG i = 0; i < c.p->cRows; ++i) ids.push_back(Bytes(c.p->aRow[i].lpProps[0].Value.bin));
    };
    contents(top);
    Released<IMAPITable> hier;
    // CONVENIENT_DEPTH lists the folders of all levels below in one table, so no recursion is
    // needed and each folder's contents are read once.
    if (FAILED(top->GetHierarchyTable(CONVENIENT_DEPTH, &hier))) return;
    Rows f;
    if (FAILED(HrQueryAllRows(hier.p, reinterpret_cast<LPSPropTagArray>(&kEntryIdColumn), nullptr, nullptr, 0, &f.p)))
        return;
    for (ULONG i = 0; i < f.p->cRows; ++i) {
        Released<IMAPIFolder> folder;
        if (SUCCEEDED(OpenId(store, Bytes(f.p->aRow[i].lpProps[0].Value.bin), &folder.p))) contents(folder.p);
    }
}

// The first store of the session whose provider is (or, for the mailbox,
// is not) the public store's.
HRESULT OpenStore(IMAPISession* session, bool publicStore, IMsgStore** out)
{
    Released<IMAPITable> stores;
    HRESULT hr = session->GetMsgStoresTable(0, &stores);
    if (FAILED(hr)) return hr;
    SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, PR_MDB_PROVIDER}};
    Rows rows;
    hr = HrQueryAllRows(stores.p, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows.p);
    if (FAILED(hr)) return hr;
    for (ULONG i = 0; i < rows.p->cRows; ++i) {
        const SPropValue* v = rows.p->aRow[i].lpProps;
        // The provider is a 16-byte GUID, and the type and length are checked before the
        // comparison. A row without a provider counts as not public and can therefore be chosen as
        // the mailbox.
        const bool isPublic = PROP_TYPE(v[1].ulPropTag) == PT_BINARY && v[1].Value.bin.cb == 16 &&
                              std::memcmp(v[1].Value.bin.lpb, pbExchangeProviderPublicGuid, 16) == 0;
        if (isPublic != publicStore) continue;
        // The first matching store decides: if it does not open, its error is returned and no
        // later row is tried.
        return session->OpenMsgStore(0, v[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(v[0].Value.bin.lpb), nullptr,
                                     MAPI_BEST_ACCESS, out);
    }
    return MAPI_E_NOT_FOUND;
}

bool OpenMailbox(const std::string& alias, const std::string& server, Target& t)
{
    IMAPISession* session = nullptr;
    if (FAILED(exchange::LogOnMailboxProfile("Brelm " + alias + " " + std::to_string(GetTickCount()),
                                             std::string(kOrgSite) + alias, server, &session)))
        return false;
    // The session is handed to the target at once, so each later failure return still releases it.
    // The same holds for the store below.
    t.session = Shared(session);
    IMsgStore* store = nullptr;
    if (FAILED(OpenStore(session, false, &store))) return false;
    t.store = Shared(store);
    Released<IMAPIFolder> root;
    ULONG type = 0;
    // An entry id of length zero stands for the root folder of the store, so the walk covers the
    // whole mailbox.
    if (FAILED(store->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN*>(&root))))
        return false;
    AddMessages(store, root.p, t.ids);
    return true;
}

// Every public folder right below the public folders' root, each with its
// sub-folders, through the Administrator's session.
std::vector<Target> PublicFolders(const std::string& server)
{
    std::vector<Target> out;
    IMAPISession* raw = nullptr;
    if (FAILED(exchange::LogOnMailboxProfile("Brelm public " + std::to_string(GetTickCount()),
                                             std::string(kOrgSite) + "Administrator", server, &raw)))
        return out;
    // Each target below gets a share of this one session and store; they are released when the
    // last holder is gone.
    auto session = Shared(raw);
    IMsgStore* rawStore = nullptr;
    if (FAILED(OpenStore(raw, true, &rawStore))) return out;
    auto store = Shared(rawStore);
    LPSPropValue ipm = nullptr;
    if (FAILED(HrGetOneProp(rawStore, PR_IPM_PUBLIC_FOLDERS_ENTRYID, &ipm))) return out;
    // The id is copied before the property buffer it lies in is freed.
    const std::string ipmId = Bytes(ipm->Value.bin);
    MAPIFreeBuffer(ipm);
    Released<IMAPIFolder> root;
    if (FAILED(OpenId(rawStore, ipmId, &root.p))) return out;
    Released<IMAPITable> hier;
    // Without the depth flag the table lists only the direct children. Deeper folders are reached
    // by AddMessages, so their messages count for the top folder above them.
    if (FAILED(root->GetHierarchyTable(0, &hier))) return out;
    SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, PR_DISPLAY_NAME_A}};
    Rows rows;
    if (FAILED(HrQueryAllRows(hier.p, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows.p)))
        return out;
    for (ULONG i = 0; i < rows.p->cRows; ++i) {
        const SPropValue* v = rows.p->aRow[i].lpProps;
        Target t;
        t.folder = true;
        t.name = PROP_TYPE(v[1].ulPropTag) == PT_STRING8 ? v[1].Value.lpszA : "";
        t.session = session;
        t.store = store;
        Released<IMAPIFolder> folder;
        // A folder that cannot be opened still becomes a target, with no ids, and is reported with
        // zero counts.
        if (SUCCEEDED(OpenId(rawStore, Bytes(v[0].Value.bin), &folder.p))) AddMessages(rawStore, folder.p, t.ids);
        out.push_back(std::move(t));
    }
    return out;
}

// A message's subject, sender and recipients, for its cases' headers.
CaseNames NamesOf(IMessage* msg)
{
    // Gathers what it can: a property or recipient table that cannot be read leaves its field
    // empty, and the scan goes on without it.
    CaseNames n;
    SizedSPropTagArray(2, cols) = {2, {PR_SUBJECT_A, PR_SENDER_EMAIL_ADDRESS_A}};
    ULONG count = 0;
    LPSPropValue v = nullptr;
    // GetProps can succeed with single properties missing, so each slot is checked by its type.
    if (SUCCEEDED(msg->GetProps(reinterpret_cast<LPSPropTagArray>(&cols), 0, &count, &v)) && v) {
        if (PROP_TYPE(v[0].ulPropTag) == PT_STRING8) n.subject = v[0].Value.lpszA;
        if (PROP_TYPE(v[1].ulPropTag) == PT_STRING8) n.sender = v[1].Value.lpszA;
        MAPIFreeBuffer(v);
    }
    Released<IMAPITable> table;
    if (FAILED(msg->GetRecipientTable(0, &table))) return n;
    SizedSPropTagArray(1, rcols) = {1, {PR_EMAIL_ADDRESS_A}};
    Rows rows;
    if (FAILED(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&rcols), nullptr, nullptr, 0, &rows.p)))
        return n;
    for (ULONG i = 0; i < rows.p->cRows; ++i)
        if (PROP_TYPE(rows.p->aRow[i].lpProps[0].ulPropTag) == PT_STRING8)
            n.recipients.push_back(rows.p->aRow[i].lpProps[0].Value.lpszA);
    return n;
}

// For example, "F" and 3 give "F3".
std::string Key(const char* prefix, unsigned long n) { return prefix + std::to_string(n); }

}  // namespace

void SendProgress(const std::string& appId, const std::string& object, const std::string& kind, unsigned long v1,
                  unsigned long v2, unsigned long v3, unsigned long v4, const std::string& key)
{
    // The message is seven fields, each in angle brackets: object, kind, the four numbers and the
    // key, in this order.
    std::string text = "<" + object + "><" + kind + "><" + std::to_string(v1) + "><" + std::to_string(v2) + "><" +
                       std::to_string(v3) + "><" + std::to_string(v4) + "><" + key + ">";
    SendRaw(appId, text);
}

void SendRaw(const std::string& appId, const std::string& message)
{
    std::string text = message;
    // A longer message is cut at its end to the largest size allowed for the mailslot.
    if (text.size() > CVX_SCANNER_MESSAGE_MAX) text.resize(CVX_SCANNER_MESSAGE_MAX);
    const std::string slot = "\\\\.\\mailslot\\" + appId + "\\" CVX_SCANNER_MESSAGE_MAILSLOT;
    // The mailslot is opened anew for each message. If nobody has created it, the open fails and
    // the message is dropped, so a run does not depend on a listener.
    HANDLE h = CreateFileA(slot.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD put = 0;
    // One write makes one mailslot message, so the text must go out in a single call.
    WriteFile(h, text.data(), DWORD(text.size()), &put, nullptr);
    CloseHandle(h);
}

namespace {

// One run's scan of its messages: each item to the product's scanner (its
// actions carried out in the store) or, when the scanning service does not
// run, to the engine alone (infections reported only).
class MessageScan {
public:
    // The options, the scanner, the engine and the key counter are borrowed and must outlive this
    // object. Either scanner pointer may be null; ScanItem takes the product first.
    MessageScan(const RunOptions& o, ProductScanner* product, Engine* engine, unsigned long* keys)
        : m_o(o), m_product(product), m_engine(engine), m_keys(keys)
    {
    }

    // The message's body (when asked) and attachments, embedded messages
    // with theirs; true when the message was changed (saved by the caller).
    bool Scan(IMessage* msg, const std::string& where, RunTotals& m, int depth = 0)
    {
        // The names are read once for each message and used for its body and all its attachments.
        // An embedded message reads its own in the recursive call.
        const CaseNames names = NamesOf(msg);
        bool changed = false;
        if (m_o.body) {
            LPSPropValue v = nullptr;
            if (SUCCEEDED(HrGetOneProp(msg, PR_BODY_A, &v))) {
                const std::string body = v->Value.lpszA ? v->Value.lpszA : "";
                MAPIFreeBuffer(v);
                ItemOutcome r = ScanItem(body, "body.txt", false, m_o.messageAction, names, where, m);
                // Only a replaced or repaired body is written back; for a mere report the store
                // stays untouched.
                if (r.replaced || r.cleaned) {
                    SPropValue p{};
                    p.ulPropTag = PR_BODY_A;
                    p.Value.lpszA = const_cast<LPSTR>(r.bytes.c_str());
                    // SetProps stands first in the expression so that short-circuiting can never
                    // skip it.
                    changed = SUCCEEDED(msg->SetProps(1, &p, nullptr)) || changed;
                }
            }
        }
        Released<IMAPITable> table;
        if (FAILED(msg->GetAttachmentTable(0, &table))) return changed;
        SizedSPropTagArray(2, cols) = {2, {PR_ATTACH_NUM, PR_ATTACH_METHOD}};
        Rows rows;
        if (FAILED(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows.p)))
            return changed;
        for (ULONG i = 0; i < rows.p->cRows; ++i) {
            const SPropValue* row = rows.p->aRow[i].lpProps;
            Released<IAttach> att;
            if (FAILED(msg->OpenAttach(row[0].Value.l, nullptr, MAPI_BEST_ACCESS, &att))) {
                // An attachment that does not open still counts as an item, so that the totals
                // show it as not scanned.
                ++m.items;
                ++m.notScanned;
                continue;
            }
            std::string name;
            LPSPropValue v = nullptr;
            if (SUCCEEDED(HrGetOneProp(att.p, PR_ATTACH_LONG_FILENAME_A, &v))) {
                name = v->Value.lpszA;
                MAPIFreeBuffer(v);
            }
            // The outer message has depth 0 and kMaxDepth is 8, so embedded messages are entered
            // down to depth 8. One nested deeper takes the ordinary attachment path below, where
            // it counts as not scanned if its binary data cannot be read.
            if (PROP_TYPE(row[1].ulPropTag) == PT_LONG && row[1].Value.l == ATTACH_EMBEDDED_MSG && depth < kMaxDepth) {
                Released<IMessage> inner;
                if (FAILED(att->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_MODIFY,
                                             reinterpret_cast<LPUNKNOWN*>(&inner)))) {
                    ++m.items;
                    ++m.notScanned;
                    continue;
                }
                // Changes are saved from the inside out: the embedded message, then the attachment
                // holding it, and finally the outer message by the caller. MAPI keeps an inner
                // change only when the outer object is saved too, so changed is set only after
                // both saves succeeded.
                if (Scan(inner.p, where, m, depth + 1) && SUCCEEDED(inner->SaveChanges(0)) &&
                    SUCCEEDED(att->SaveChanges(0)))
                    changed = true;
                continue;
            }
            // An attachment left out by the extension list is not counted at all, neither as an
            // item nor as not scanned.
            if (!ExtensionWanted(name)) continue;
            std::string bytes;
            bool readable = false;
            if (SUCCEEDED(HrGetOneProp(att.p, PR_ATTACH_DATA_BIN, &v))) {
                bytes.assign(reinterpret_cast<const char*>(v->Value.bin.lpb), v->Value.bin.cb);
                MAPIFreeBuffer(v);
                readable = true;
            }
            // Without its data the attachment is never passed to the scanner, so it is counted
            // here instead of in ScanItem.
            if (!readable) {
                ++m.items;
                ++m.notScanned;
                continue;
            }
            ItemOutcome r = ScanItem(bytes, name, true, m_o.attachmentAction, names, where, m);
            if (!r.replaced && !r.cleaned) continue;
            // The data and both names are replaced together, so that an alert text does not keep
            // the old attachment's name. The values point into r, which must live until SetProps
            // returns.
            SPropValue p[3] = {};
            p[0].ulPropTag = PR_ATTACH_DATA_BIN;
            p[0].Value.bin.cb = ULONG(r.bytes.size());
            p[0].Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<char*>(r.bytes.data()));
            p[1].ulPropTag = PR_ATTACH_LONG_FILENAME_A;
            p[1].Value.lpszA = const_cast<LPSTR>(r.name.c_str());
            p[2].ulPropTag = PR_DISPLAY_NAME_A;
            p[2].Value.lpszA = const_cast<LPSTR>(r.name.c_str());
            // The attachment needs its own save before the message is saved; only when both calls
            // succeed is the message marked as changed.
            if (SUCCEEDED(att->SetProps(3, p, nullptr)) && SUCCEEDED(att->SaveChanges(0))) changed = true;
        }
        return changed;
    }

    // A message whose subject is one of the run's subject lines is reported;
    // with "/SUBJQTINE" it is filed whole and removed from its folder (kept
    // when its case could not be written). True when it was removed.
    bool Subject(IMessage* msg, IMsgStore* store, const std::string& where)
    {
        if (m_o.subjects.empty()) return false;
        const CaseNames names = NamesOf(msg);
        // Each subject line of the run is a wildcard pattern, and one match is enough.
        if (std::none_of(m_o.subjects.begin(), m_o.subjects.end(), [&](const std::string& p) {
                return cvxbs::WildcardMatch(p.c_str(), names.subject.c_str());
            }))
            return false;
        bool removed = false;
        if (m_o.subjectQuarantine && m_product) {
            std::string body;
            LPSPropValue v = nullptr;
            if (SUCCEEDED(HrGetOneProp(msg, PR_BODY_A, &v))) {
                body = v->Value.lpszA ? v->Value.lpszA : "";
                MAPIFreeBuffer(v);
            }
            // The order protects the mail: the message is removed only after its case was filed.
            // If the removal fails, the result is false and the message stays in its folder.
            removed = m_product->QuarantineMessage(msg, body, names) && Remove(msg, store);
        }
        SendProgress(m_o.appId, where + "\\" + names.subject + (removed ? ": subject line, quarantined" : ": subject line"),
                     "Found", 1, 0, 0, 0, Key("F", ++*m_keys));
        // A message that is reported but not removed returns false, and RunScan then scans its
        // items like those of others.
        return removed;
    }

private:
    static constexpr int kMaxDepth = 8;

    // "/EXTN=" lists extensions as "DOC", ".DOC" or "*.DOC".
    bool ExtensionWanted(const std::string& name) const
    {
        // Without a list every attachment is wanted.
        if (m_o.extensions.empty()) return true;
        const size_t dot = name.rfind('.');
        // A name without a dot gets an empty extension, which never matches once a list is given.
        const std::string ext = dot == std::string::npos ? "" : Lower(name.substr(dot + 1));
        for (std::string e : m_o.extensions) {
            e = Lower(e);
            // A search from position 0 for a hit at 0 tests for the prefix: "*.DOC" becomes
            // "*.doc" and then "doc", which equals the extension of "Report.Doc".
            if (e.rfind("*.", 0) == 0) e.erase(0, 2);
            else if (e.rfind(".", 0) == 0) e.erase(0, 1);
            if (!ext.empty() && e == ext) return true;
        }
        return false;
    }

    static bool Remove(IMessage* msg, IMsgStore* store)
    {
        // The parent's id is needed because MAPI deletes a message through its folder, not through
        // the message itself.
        SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, PR_PARENT_ENTRYID}};
        ULONG count = 0;
        LPSPropValue v = nullptr;
        if (FAILED(msg->GetProps(reinterpret_cast<LPSPropTagArray>(&cols), 0, &count, &v)) || !v) return false;
        bool ok = false;
        if (PROP_TYPE(v[0].ulPropTag) == PT_BINARY && PROP_TYPE(v[1].ulPropTag) == PT_BINARY) {
            Released<IMAPIFolder> folder;
            // This copies only the length and pointer; the id's bytes stay in v, which is
            // therefore freed after the deletion.
            SBinary id = v[0].Value.bin;
            ENTRYLIST list{1, &id};
            ok = SUCCEEDED(OpenId(store, Bytes(v[1].Value.bin), &folder.p)) &&
                 SUCCEEDED(folder->DeleteMessages(&list, 0, nullptr, 0));
        }
        MAPIFreeBuffer(v);
        return ok;
    }

    // Bodies and attachments that could be read all pass through here, which keeps counting and
    // reporting in one place. With the engine alone, cleaned and replaced stay false, so the
    // callers write nothing back.
    ItemOutcome ScanItem(const std::string& bytes, const std::string& name, bool attachment, DWORD action,
                         const CaseNames& names, const std::string& where, RunTotals& m)
    {
        ++m.items;
        // The outcome starts as NotScanned, and stays so when there is neither a product scanner
        // nor an engine.
        ItemOutcome r;
        if (m_product) {
            r = m_product->Scan(bytes, name, attachment, action, names);
        } else if (m_engine) {
            std::string virus;
            const Verdict v = m_engine->Scan(bytes, name, &virus);
            r.kind = v == Verdict::Infected ? ItemOutcome::Kind::Infected
                     : v == Verdict::Clean  ? ItemOutcome::Kind::Clean
                                            : ItemOutcome::Kind::NotScanned;
            r.virus = virus;
        }
        if (r.kind == ItemOutcome::Kind::Infected) {
            ++m.infected;
            if (r.cleaned) ++m.cleaned;
            // Each find is sent at once, with one item, one infection and 1 or 0 for cleaned as
            // its numbers.
            SendProgress(m_o.appId, where + "\\" + name + ": " + r.virus, "Found", 1, 1, r.cleaned ? 1 : 0, 0,
                         Key("F", ++*m_keys));
        } else if (r.kind == ItemOutcome::Kind::NotScanned) {
            ++m.notScanned;
        }
        return r;
    }

    const RunOptions& m_o;
    ProductScanner* m_product;
    Engine* m_engine;
    unsigned long* m_keys;
};

}  // namespace

Command RunScan(const RunOptions& o, const std::function<Command()>& nextCommand, RunTotals* totals)
{
    RunTotals t;
    // One counter serves all kinds of keys and runs on through later runs in the process: the
    // first run sends "S1" and "C2", and a find coming next is "F3".
    static unsigned long s_keys = 0;
    const std::string server = o.server.empty() ? ComputerName() : o.server;
    SendProgress(o.appId, server, CVX_SCANNER_KIND_START, 0, 0, 0, 0, Key("S", ++s_keys));

    MAPIInitialize(nullptr);
    // The product's scanner carries the actions out; without the scanning
    // service (nothing would file a case) the engine alone reports.
    auto product = std::make_unique<ProductScanner>();
    // From here on a null product means that the engine alone is used.
    if (!product->Open()) product.reset();
    Engine engine;
    // The engine is opened only when the product's scanner is missing. If both fail, the run still
    // goes through the messages and counts their items as not scanned.
    const bool engineOpen = !product && engine.Open();

    // The targets: the listed mailboxes and public folders (by alias or
    // display name), all but them, or all.
    auto listed = [&](const std::string& a, const std::string& b) {
        // Names are compared without regard to case. An empty display name is left out of the
        // comparison, so it cannot match an empty entry in the list.
        for (const std::string& n : o.names)
            if (Lower(n) == Lower(a) || (!b.empty() && Lower(n) == Lower(b))) return true;
        return false;
    };
    auto wanted = [&](const std::string& a, const std::string& b) {
        // With an empty name list the three cases differ: SEL takes nothing, EXPT takes
        // everything, and any other value takes everything too. With names given, that last case
        // acts like SEL.
        return o.what == CVX_SCANNER_WHAT_SEL    ? listed(a, b)
               : o.what == CVX_SCANNER_WHAT_EXPT ? !listed(a, b)
                                                 : (o.names.empty() || listed(a, b));
    };
    std::vector<Target> targets;
    for (const Mailbox& mb : ListMailboxes(server)) {
        if (!wanted(mb.alias, mb.displayName)) continue;
        Target tg;
        tg.name = mb.displayName.empty() ? mb.alias : mb.displayName;
        // A mailbox that cannot be opened stays in the list without a store or ids, so it is still
        // reported, with zero counts.
        if (!OpenMailbox(mb.alias, server, tg)) tg.store.reset();
        targets.push_back(std::move(tg));
    }
    for (Target& f : PublicFolders(server))
        if (wanted(f.name, "")) targets.push_back(std::move(f));

    unsigned long total = 0;
    // The ids were all collected beforehand, so the total is known before the first message is
    // scanned and progress can be sent as "n of total".
    for (const Target& tg : targets) total += static_cast<unsigned long>(tg.ids.size());
    SendProgress(o.appId, server, CVX_SCANNER_KIND_COUNT, total, 0, 0, 0, Key("C", ++s_keys));

    MessageScan scan(o, product.get(), engineOpen ? &engine : nullptr, &s_keys);
    Command ended = Command::None;
    for (size_t i = 0; i < targets.size() && ended == Command::None; ++i) {
        RunTotals m;
        const Target& tg = targets[i];
        for (const std::string& id : tg.ids) {
            // The command is asked for before each message, so a stop takes effect between two
            // messages and never leaves one half handled. The target's counts up to then are still
            // reported below.
            Command c = nextCommand();
            if (c == Command::Stop || c == Command::Exit) {
                ended = c;
                break;
            }
            Released<IMessage> msg;
            ++m.messages;
            // Here the message itself is counted as not scanned; its items are unknown, so the
            // item count is not raised.
            if (!tg.store || FAILED(OpenId(tg.store.get(), id, &msg.p))) {
                ++m.notScanned;
            } else if (scan.Subject(msg.p, tg.store.get(), tg.name)) {
                // Filed whole and removed: nothing of it is left to scan.
            } else if (scan.Scan(msg.p, tg.name, m) && FAILED(msg->SaveChanges(0))) {
                // The actions taken are not in the store: its items count as not scanned.
                ++m.notScanned;
            }
            t.messages += 1;
            SendProgress(o.appId, tg.name, CVX_SCANNER_KIND_INCCOUNTER, t.messages, total, 0, 0, Key("I", ++s_keys));
        }
        const char* kind = tg.folder ? CVX_SCANNER_KIND_FOLDER : CVX_SCANNER_KIND_MAILBOX;
        // The same figures go out twice, first under the target's plain name and then with the
        // total suffix.
        SendProgress(o.appId, tg.name, kind, m.items, m.infected, m.cleaned, m.notScanned, Key("M", ++s_keys));
        SendProgress(o.appId, tg.name + " " CVX_SCANNER_TOTAL, kind, m.items, m.infected, m.cleaned, m.notScanned,
                     Key("T", ++s_keys));
        // This also runs for a target that was interrupted, so the run's totals include its part.
        t.items += m.items;
        t.infected += m.infected;
        t.cleaned += m.cleaned;
        t.notScanned += m.notScanned;
    }
    // The stores and sessions must be released before MAPIUninitialize, so the targets go first.
    // After the reset, scan holds a pointer to a scanner that is gone and must not be used again.
    targets.clear();
    product.reset();
    MAPIUninitialize();
    // Only Stop reports the totals. A run that finished and one ended by Exit both send the end
    // message with its fixed nines.
    if (ended == Command::Stop)
        SendProgress(o.appId, server, CVX_SCANNER_KIND_STOP, t.items, t.infected, t.cleaned, t.notScanned,
                     Key("P", ++s_keys));
    else
        SendProgress(o.appId, server, CVX_SCANNER_END_FIELD, 9, 9, 9, 9, CVX_SCANNER_END_FIELD);
    // The caller may pass null; otherwise it gets the sums even for a run that was ended early.
    if (totals) *totals = t;
    return ended;
}

}  // namespace brelm
