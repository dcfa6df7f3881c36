// The scanner stand-in's manual run. Every item is read whole through MAPI
// and handed to the engine; an item the engine could not scan (or that
// could not be read) is counted as not scanned, never as clean.
#include "BrelmScan.h"

#include <mapix.h>
#include <mapiutil.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "MailboxLogon.h"
#include "ScannerCommands.h"
#include "Torscan32.h"
#include <initguid.h>

#include "edkmdb.h"  // its ids defined here

namespace brelm {

namespace {

std::string ProgramFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p(path, n);
    return p.substr(0, p.rfind('\\') + 1);
}

std::string ComputerName()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD n = sizeof name;
    GetComputerNameA(name, &n);
    return name;
}

// ---- the engine

enum class Verdict { Clean, Infected, NotScanned };

struct MemoryObject {
    const std::string* bytes = nullptr;
    std::string name;
    size_t pos = 0;
    Verdict verdict = Verdict::Clean;
    std::string virus;
};

DWORD WINAPI EngineCallback(void* user, WORD message, WORD, DWORD_PTR value)
{
    auto* o = static_cast<MemoryObject*>(user);
    switch (message) {
    case AVM_OBJECTFOUND: {
        o->verdict = Verdict::Infected;
        const auto* found = reinterpret_cast<const AVFoundRecord*>(value);
        if (found) o->virus.assign(found->szName, strnlen(found->szName, AV_VIRUSNAME_MAX));
        break;
    }
    case AVM_OBJECTNOTSCANNED:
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
            size_t n = std::min(o->name.size(), size_t(AV_OBJECTNAME_MAX - 1));
            std::memcpy(out, o->name.data(), n);
            out[n] = 0;
            break;
        }
        case AVO_EXTENSION: {
            char* out = reinterpret_cast<char*>(r->arg);
            size_t dot = o->name.rfind('.');
            std::string ext = dot == std::string::npos ? "" : o->name.substr(dot + 1, AV_EXTENSION_MAX - 1);
            std::memcpy(out, ext.c_str(), ext.size() + 1);
            break;
        }
        case AVO_SIZE: r->arg = size; break;
        case AVO_OPENREAD: o->pos = 0; r->arg = 1; break;
        case AVO_OPENWRITE: r->arg = 0; break;
        case AVO_CLOSE: break;
        case AVO_READ: {
            size_t n = std::min(size_t(r->arg), size - std::min(o->pos, size));
            std::memcpy(reinterpret_cast<void*>(r->arg2), o->bytes->data() + o->pos, n);
            o->pos += n;
            r->arg = n;
            break;
        }
        case AVO_SEEKSET: r->arg = r->arg <= size ? (o->pos = r->arg, 1) : 0; break;
        case AVO_SEEKEND: r->arg = r->arg <= size ? (o->pos = size - r->arg, 1) : 0; break;
        case AVO_TELL: r->arg = o->pos; break;
        case AVO_EOF: r->arg = o->pos >= size; break;
        default: r->arg = 0; break;
        }
        break;
    }
    default: break;
    }
    return 0;
}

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
        if (!init || !m_scan || !m_close) return false;
        std::string dats = folder.substr(0, folder.size() - 1);
        AVTagEntry tags[] = {{sizeof(AVTagEntry), AVT_ENGINEPATH, DWORD(dats.size()), DWORD_PTR(dats.c_str())}};
        AVTagList list{sizeof(AVTagList), 1, tags};
        BYTE block[AV_INITBLOCK_SIZE] = {};
        *reinterpret_cast<WORD*>(block) = AV_INITBLOCK_SIZE;
        if (init(&list, block) != AVS_OK) return false;
        std::memcpy(&m_handle, block + AV_INITBLOCK_HANDLE, sizeof m_handle);
        return m_open = true;
    }
    ~Engine()
    {
        if (m_open) m_close(m_handle);
        if (m_lib) FreeLibrary(m_lib);
    }
    Verdict Scan(const std::string& bytes, const std::string& name, std::string* virus)
    {
        if (!m_open) return Verdict::NotScanned;
        MemoryObject o;
        o.bytes = &bytes;
        o.name = name;
        AVTagEntry tags[] = {{sizeof(AVTagEntry), AVT_CALLBACK, 4, DWORD_PTR(&EngineCallback)},
                             {sizeof(AVTagEntry), AVT_USERDATA, 4, DWORD_PTR(&o)},
                             {sizeof(AVTagEntry), AVT_VIRTUALOBJECT, 0, DWORD_PTR(&o)}};
        AVTagList list{sizeof(AVTagList), 3, tags};
        BYTE result[AV_RESULT_SIZE] = {};
        *reinterpret_cast<WORD*>(result) = AV_RESULT_SIZE;
        DWORD status = m_scan(m_handle, &list, result);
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
    T* p = nullptr;
    ~Released() { if (p) p->Release(); }
    T** operator&() { return &p; }
    T* operator->() { return p; }
    explicit operator bool() const { return p != nullptr; }
};

struct Rows {
    LPSRowSet p = nullptr;
    ~Rows() { if (p) FreeProws(p); }
};

const char kOrgSite[] = "/o=Corvane/ou=Lab/cn=Recipients/cn=";

std::string Lower(std::string s)
{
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
    const SBinary& eid = rows.p->aRow[0].lpProps[0].Value.bin;
    Released<IMsgStore> store;
    if (FAILED(session->OpenMsgStore(0, eid.cb, reinterpret_cast<LPENTRYID>(eid.lpb), nullptr, MAPI_BEST_ACCESS, &store)))
        return out;
    Released<IExchangeManageStore> manage;
    if (FAILED(store->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<void**>(&manage)))) return out;
    Released<IMAPITable> table;
    if (FAILED(manage->GetMailboxTable(const_cast<LPSTR>(server.c_str()), &table, 0))) return out;
    SizedSPropTagArray(2, mcols) = {2, {PR_DISPLAY_NAME_A, PR_EMAIL_ADDRESS_A}};
    Rows list;
    if (FAILED(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&mcols), nullptr, nullptr, 0, &list.p)))
        return out;
    for (ULONG i = 0; i < list.p->cRows; ++i) {
        const SPropValue* v = list.p->aRow[i].lpProps;
        std::string address = PROP_TYPE(v[1].ulPropTag) == PT_STRING8 ? v[1].Value.lpszA : "";
        std::string name = PROP_TYPE(v[0].ulPropTag) == PT_STRING8 ? v[0].Value.lpszA : "";
        std::string alias = address.substr(0, address.find('@'));
        if (!alias.empty()) out.push_back({alias, name});
    }
    return out;
}

struct Item {
    std::string bytes;
    std::string name;
    bool readable = true;
};

// The body (when asked) and the attachments of one message.
std::vector<Item> ReadItems(IMessage* msg, bool body)
{
    std::vector<Item> items;
    if (body) {
        LPSPropValue v = nullptr;
        if (SUCCEEDED(HrGetOneProp(msg, PR_BODY_A, &v))) {
            items.push_back({v->Value.lpszA ? v->Value.lpszA : "", "body.txt"});
            MAPIFreeBuffer(v);
        }
    }
    Released<IMAPITable> table;
    if (FAILED(msg->GetAttachmentTable(0, &table))) return items;
    SizedSPropTagArray(1, cols) = {1, {PR_ATTACH_NUM}};
    Rows rows;
    if (FAILED(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows.p)))
        return items;
    for (ULONG i = 0; i < rows.p->cRows; ++i) {
        Item item;
        Released<IAttach> att;
        if (FAILED(msg->OpenAttach(rows.p->aRow[i].lpProps[0].Value.l, nullptr, 0, &att))) {
            item.readable = false;
            items.push_back(item);
            continue;
        }
        LPSPropValue v = nullptr;
        if (SUCCEEDED(HrGetOneProp(att.p, PR_ATTACH_LONG_FILENAME_A, &v))) {
            item.name = v->Value.lpszA;
            MAPIFreeBuffer(v);
        }
        if (SUCCEEDED(HrGetOneProp(att.p, PR_ATTACH_DATA_BIN, &v))) {
            item.bytes.assign(reinterpret_cast<const char*>(v->Value.bin.lpb), v->Value.bin.cb);
            MAPIFreeBuffer(v);
        } else {
            item.readable = false;
        }
        items.push_back(item);
    }
    return items;
}

struct MailboxScan {
    Released<IMAPISession> session;
    Released<IMsgStore> store;
    std::vector<SBinary> ids;   // messages, in every folder
    std::vector<std::string> idBytes;
};

bool OpenMailbox(const std::string& alias, const std::string& server, MailboxScan& m)
{
    if (FAILED(exchange::LogOnMailboxProfile("Brelm " + alias + " " + std::to_string(GetTickCount()),
                                             std::string(kOrgSite) + alias, server, &m.session)))
        return false;
    Released<IMAPITable> stores;
    if (FAILED(m.session->GetMsgStoresTable(0, &stores))) return false;
    SizedSPropTagArray(1, cols) = {1, {PR_ENTRYID}};
    Rows rows;
    if (FAILED(HrQueryAllRows(stores.p, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows.p)) ||
        rows.p->cRows == 0)
        return false;
    const SBinary& eid = rows.p->aRow[0].lpProps[0].Value.bin;
    if (FAILED(m.session->OpenMsgStore(0, eid.cb, reinterpret_cast<LPENTRYID>(eid.lpb), nullptr, MAPI_BEST_ACCESS,
                                       &m.store)))
        return false;
    // Every folder below the root, and the root.
    ULONG type = 0;
    Released<IMAPIFolder> root;
    if (FAILED(m.store->OpenEntry(0, nullptr, nullptr, 0, &type, reinterpret_cast<LPUNKNOWN*>(&root)))) return false;
    std::vector<std::string> folders;
    Released<IMAPITable> hier;
    if (SUCCEEDED(root->GetHierarchyTable(CONVENIENT_DEPTH, &hier))) {
        Rows f;
        if (SUCCEEDED(HrQueryAllRows(hier.p, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &f.p)))
            for (ULONG i = 0; i < f.p->cRows; ++i) {
                const SBinary& b = f.p->aRow[i].lpProps[0].Value.bin;
                folders.emplace_back(reinterpret_cast<const char*>(b.lpb), b.cb);
            }
    }
    auto addContents = [&](IMAPIFolder* folder) {
        Released<IMAPITable> contents;
        if (FAILED(folder->GetContentsTable(0, &contents))) return;
        Rows c;
        if (FAILED(HrQueryAllRows(contents.p, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &c.p)))
            return;
        for (ULONG i = 0; i < c.p->cRows; ++i) {
            const SBinary& b = c.p->aRow[i].lpProps[0].Value.bin;
            m.idBytes.emplace_back(reinterpret_cast<const char*>(b.lpb), b.cb);
        }
    };
    addContents(root.p);
    for (const std::string& id : folders) {
        Released<IMAPIFolder> folder;
        if (SUCCEEDED(m.store->OpenEntry(ULONG(id.size()), reinterpret_cast<LPENTRYID>(const_cast<char*>(id.data())),
                                         nullptr, 0, &type, reinterpret_cast<LPUNKNOWN*>(&folder))))
            addContents(folder.p);
    }
    return true;
}

std::string Key(const char* prefix, unsigned long n) { return prefix + std::to_string(n); }

}  // namespace

void SendProgress(const std::string& appId, const std::string& object, const std::string& kind, unsigned long v1,
                  unsigned long v2, unsigned long v3, unsigned long v4, const std::string& key)
{
    std::string text = "<" + object + "><" + kind + "><" + std::to_string(v1) + "><" + std::to_string(v2) + "><" +
                       std::to_string(v3) + "><" + std::to_string(v4) + "><" + key + ">";
    SendRaw(appId, text);
}

void SendRaw(const std::string& appId, const std::string& message)
{
    std::string text = message;
    if (text.size() > CVX_SCANNER_MESSAGE_MAX) text.resize(CVX_SCANNER_MESSAGE_MAX);
    const std::string slot = "\\\\.\\mailslot\\" + appId + "\\" CVX_SCANNER_MESSAGE_MAILSLOT;
    HANDLE h = CreateFileA(slot.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD put = 0;
    WriteFile(h, text.data(), DWORD(text.size()), &put, nullptr);
    CloseHandle(h);
}

Command RunScan(const RunOptions& o, const std::function<Command()>& nextCommand, RunTotals* totals)
{
    RunTotals t;
    static unsigned long s_keys = 0;
    const std::string server = o.server.empty() ? ComputerName() : o.server;
    SendProgress(o.appId, server, CVX_SCANNER_KIND_START, 0, 0, 0, 0, Key("S", ++s_keys));

    MAPIInitialize(nullptr);
    Engine engine;
    const bool engineOpen = engine.Open();

    // The targets: the listed mailboxes (by alias or display name), all but
    // them, or every mailbox.
    std::vector<Mailbox> all = ListMailboxes(server);
    std::vector<Mailbox> targets;
    auto listed = [&](const Mailbox& m) {
        for (const std::string& n : o.names)
            if (Lower(n) == Lower(m.alias) || Lower(n) == Lower(m.displayName)) return true;
        return false;
    };
    for (const Mailbox& m : all) {
        bool in = o.what == CVX_SCANNER_WHAT_SEL ? listed(m)
                  : o.what == CVX_SCANNER_WHAT_EXPT ? !listed(m)
                                                    : (o.names.empty() || listed(m));
        if (in) targets.push_back(m);
    }

    std::vector<MailboxScan> scans(targets.size());
    unsigned long total = 0;
    for (size_t i = 0; i < targets.size(); ++i)
        if (OpenMailbox(targets[i].alias, server, scans[i])) total += static_cast<unsigned long>(scans[i].idBytes.size());
    SendProgress(o.appId, server, CVX_SCANNER_KIND_COUNT, total, 0, 0, 0, Key("C", ++s_keys));

    Command ended = Command::None;
    for (size_t i = 0; i < targets.size() && ended == Command::None; ++i) {
        RunTotals m;
        const std::string& name = targets[i].displayName.empty() ? targets[i].alias : targets[i].displayName;
        for (const std::string& id : scans[i].idBytes) {
            Command c = nextCommand();
            if (c == Command::Stop || c == Command::Exit) {
                ended = c;
                break;
            }
            ULONG type = 0;
            Released<IMessage> msg;
            ++m.messages;
            if (!scans[i].store ||
                FAILED(scans[i].store->OpenEntry(ULONG(id.size()), reinterpret_cast<LPENTRYID>(const_cast<char*>(id.data())),
                                                 nullptr, 0, &type, reinterpret_cast<LPUNKNOWN*>(&msg)))) {
                ++m.notScanned;
            } else {
                for (const Item& item : ReadItems(msg.p, o.body)) {
                    ++m.items;
                    std::string virus;
                    Verdict v = item.readable && engineOpen ? engine.Scan(item.bytes, item.name, &virus)
                                                            : Verdict::NotScanned;
                    if (v == Verdict::Infected) {
                        ++m.infected;
                        SendProgress(o.appId, name + "\\" + item.name + ": " + virus, "Found", 1, 1, 0, 0,
                                     Key("F", ++s_keys));
                    } else if (v == Verdict::NotScanned) {
                        ++m.notScanned;
                    }
                }
            }
            t.messages += 1;
            SendProgress(o.appId, name, CVX_SCANNER_KIND_INCCOUNTER, t.messages, total, 0, 0, Key("I", ++s_keys));
        }
        SendProgress(o.appId, name, CVX_SCANNER_KIND_MAILBOX, m.items, m.infected, 0, m.notScanned, Key("M", ++s_keys));
        SendProgress(o.appId, name + " " CVX_SCANNER_TOTAL, CVX_SCANNER_KIND_MAILBOX, m.items, m.infected, 0,
                     m.notScanned, Key("T", ++s_keys));
        t.items += m.items;
        t.infected += m.infected;
        t.notScanned += m.notScanned;
    }
    scans.clear();
    MAPIUninitialize();
    if (ended == Command::Stop)
        SendProgress(o.appId, server, CVX_SCANNER_KIND_STOP, t.items, t.infected, 0, t.notScanned, Key("P", ++s_keys));
    else
        SendProgress(o.appId, server, CVX_SCANNER_END_FIELD, 9, 9, 9, 9, CVX_SCANNER_END_FIELD);
    if (totals) *totals = t;
    return ended;
}

}  // namespace brelm
