// Named-pipe server of the store. Reads are overlapped so that Stop ends
// every connection without waiting for its client.
#include "PipeServer.h"

using namespace storepipe;

namespace {

// Reads exactly n bytes, or fails when the client goes or the stop event is set.
bool ReadExact(HANDLE h, HANDLE stop, uint8_t* buf, DWORD n)
{
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    bool ok = true;
    while (n && ok) {
        OVERLAPPED ov{};
        ov.hEvent = ev;
        DWORD got = 0;
        if (!ReadFile(h, buf, n, &got, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING) { ok = false; break; }
            HANDLE waits[2] = {ev, stop};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIo(h);
                GetOverlappedResult(h, &ov, &got, TRUE);
                ok = false;
                break;
            }
            if (!GetOverlappedResult(h, &ov, &got, FALSE)) { ok = false; break; }
        }
        if (got == 0) { ok = false; break; }
        buf += got;
        n -= got;
    }
    CloseHandle(ev);
    return ok;
}

Store StoreOf(uint32_t v) { return v == 2 ? Store::Public : Store::Private; }

// A message as the client sent it, in the store's terms.
NewMessage FromPipe(const Message& m)
{
    NewMessage nm;
    nm.subject = PropText(m, kPrSubject);
    std::string cls = PropText(m, kPrMessageClass);
    if (!cls.empty()) nm.messageClass = cls;
    nm.sender = {1, PropText(m, kPrSenderName), PropText(m, kPrSenderAddress)};
    nm.bodyText = PropText(m, kPrBody);
    if (const Property* p = FindProp(m, kPrRtfCompressed)) nm.rtfCompressed = p->value;
    nm.transportHeaders = PropText(m, kPrTransportHeaders);
    for (auto& p : m.props)
        if (!IsColumnProp(p.tag)) nm.extra.push_back(p);
    for (auto& rc : m.recipients) nm.recipients.push_back({rc.type, rc.displayName, rc.address});
    for (auto& a : m.attachments)
        nm.attachments.push_back(
            {a.longFileName.empty() ? a.fileName.empty() ? a.displayName : a.fileName : a.longFileName, a.data, a.method});
    return nm;
}

} // namespace

namespace {
HANDLE NewInstance()
{
    return CreateNamedPipeA(kPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 64 * 1024,
                            64 * 1024, 0, nullptr);
}
} // namespace

bool PipeServer::Start()
{
    // The first instance exists before Start returns, so a client that
    // connects once the service runs finds the pipe.
    m_next = NewInstance();
    if (m_next == INVALID_HANDLE_VALUE) return false;
    m_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_accept = std::thread([this] { AcceptLoop(); });
    return true;
}

void PipeServer::Stop()
{
    if (!m_stop) return;
    SetEvent(m_stop);
    // Wake the accept loop, which waits in ConnectNamedPipe.
    HANDLE h = CreateFileA(kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (m_accept.joinable()) m_accept.join();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (m_next != INVALID_HANDLE_VALUE) CloseHandle(m_next);
    m_next = INVALID_HANDLE_VALUE;
    std::list<std::unique_ptr<Connection>> conns;
    {
        std::lock_guard<std::mutex> g(m_lock);
        conns.swap(m_conns);
    }
    for (auto& c : conns)
        if (c->thread.joinable()) c->thread.join();
    CloseHandle(m_stop);
    m_stop = nullptr;
}

void PipeServer::AcceptLoop()
{
    while (WaitForSingleObject(m_stop, 0) != WAIT_OBJECT_0) {
        HANDLE pipe = m_next;
        if (pipe == INVALID_HANDLE_VALUE) return;
        OVERLAPPED ov{};
        ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        bool connected = ConnectNamedPipe(pipe, &ov) != 0;
        if (!connected) {
            DWORD err = GetLastError();
            if (err == ERROR_PIPE_CONNECTED) connected = true;
            else if (err == ERROR_IO_PENDING) {
                HANDLE waits[2] = {ov.hEvent, m_stop};
                DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
                DWORD dummy;
                if (w == WAIT_OBJECT_0) connected = GetOverlappedResult(pipe, &ov, &dummy, FALSE) != 0;
                else CancelIo(pipe);
            }
        }
        CloseHandle(ov.hEvent);
        // The next instance is there before this one is served.
        m_next = WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0 ? INVALID_HANDLE_VALUE : NewInstance();
        if (!connected || WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0) {
            CloseHandle(pipe);
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->pipe = pipe;
        Connection* raw = c.get();
        std::lock_guard<std::mutex> g(m_lock);
        // Drop finished connections as new ones come.
        for (auto it = m_conns.begin(); it != m_conns.end();) {
            if ((*it)->pipe == INVALID_HANDLE_VALUE && (*it)->thread.joinable()) {
                (*it)->thread.join();
                it = m_conns.erase(it);
            } else {
                ++it;
            }
        }
        m_conns.push_back(std::move(c));
        raw->thread = std::thread([this, raw] { Serve(raw); });
    }
}

bool PipeServer::Write(Connection* c, const std::vector<uint8_t>& frame)
{
    std::lock_guard<std::mutex> g(c->writeLock);
    if (c->pipe == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD done = 0;
    BOOL ok = WriteFile(c->pipe, frame.data(), static_cast<DWORD>(frame.size()), &done, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(c->pipe, &ov, &done, TRUE);
    CloseHandle(ov.hEvent);
    return ok && done == frame.size();
}

void PipeServer::Serve(Connection* c)
{
    std::vector<uint8_t> body;
    for (;;) {
        uint8_t prefix[4];
        if (!ReadExact(c->pipe, m_stop, prefix, 4)) break;
        auto len = FrameLength(prefix);
        if (!len) break; // a peer that breaks the framing is dropped
        body.resize(*len);
        if (!ReadExact(c->pipe, m_stop, body.data(), *len)) break;
        std::vector<uint8_t> reply;
        if (!Handle(c, body, reply)) break;
        if (!Write(c, reply)) break;
    }
    std::lock_guard<std::mutex> g(c->writeLock);
    DisconnectNamedPipe(c->pipe);
    CloseHandle(c->pipe);
    c->pipe = INVALID_HANDLE_VALUE;
}

void PipeServer::Notify(Store store, uint64_t folder, uint64_t object, uint32_t event, uint32_t objectType,
                        uint64_t oldFolder)
{
    Notice n;
    n.event = event;
    n.store = static_cast<uint32_t>(store);
    n.folder = folder;
    n.object = object;
    n.mailbox = m_store.MailboxOfFolder(store, folder ? folder : object);
    n.objectType = objectType;
    n.oldFolder = oldFolder;
    Encoder e(kNotify);
    e.Put(n);
    const auto& frame = e.Finish();
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& c : m_conns)
        if (c->subscribed && c->store == n.store &&
            (c->folder == 0 || c->folder == folder || (objectType == kTypeFolder && c->folder == object)))
            Write(c.get(), frame);
}

void PipeServer::NotifyFolderModified(Store store, uint64_t folder)
{
    Notify(store, m_store.ParentOfFolder(store, folder), folder, kObjectModified, kTypeFolder);
}

bool PipeServer::Handle(Connection* c, std::span<const uint8_t> body, std::vector<uint8_t>& reply)
{
    Reader r(body);
    Header h;
    if (!ReadHeader(r, h)) return false;
    Encoder out(static_cast<uint16_t>(h.op | kReplyBit), h.requestId);
    std::vector<uint8_t> fields;
    long status = 0;
    // Each case reads its fields, then writes its status and result.
    auto bad = [&] { status = static_cast<long>(0x80070057); };
    Encoder res(0);
    switch (h.op) {
    case kListStores:
        res.U32(2).U32(1).Text("Private Information Store").U32(2).Text("Public Information Store");
        break;
    case kListMailboxes: {
        auto list = m_store.ListMailboxes();
        res.U32(static_cast<uint32_t>(list.size()));
        for (auto& m : list) res.Put(m);
        break;
    }
    case kCreateMailbox: {
        std::u16string name;
        std::string addr;
        if (!r.WText(name) || !r.Text(addr) || addr.empty()) { bad(); break; }
        Mailbox m;
        status = m_store.CreateMailbox(name, addr, m);
        if (status >= 0) res.U64(m.id).U64(m.rootFolder);
        break;
    }
    case kGetHierarchy: {
        uint32_t s = 0;
        uint64_t parent = 0;
        if (!r.U32(s) || !r.U64(parent)) { bad(); break; }
        std::vector<Folder> list;
        status = m_store.GetHierarchy(StoreOf(s), parent, list);
        res.U32(static_cast<uint32_t>(list.size()));
        for (auto& f : list) res.Put(f);
        break;
    }
    case kCreateFolder: {
        uint32_t s = 0;
        uint64_t parent = 0, fid = 0;
        std::u16string name;
        if (!r.U32(s) || !r.U64(parent) || !r.WText(name) || name.empty()) { bad(); break; }
        status = m_store.CreateFolder(StoreOf(s), parent, name, fid);
        if (status >= 0) {
            Notify(StoreOf(s), parent, fid, kObjectCreated, kTypeFolder);
            NotifyFolderModified(StoreOf(s), parent);
        }
        res.U64(fid);
        break;
    }
    case kGetContents: {
        uint32_t s = 0;
        uint64_t folder = 0;
        if (!r.U32(s) || !r.U64(folder)) { bad(); break; }
        std::vector<Summary> list;
        status = m_store.GetContents(StoreOf(s), folder, list);
        res.U32(static_cast<uint32_t>(list.size()));
        for (auto& m : list) res.Put(m);
        break;
    }
    case kOpenMessage: {
        uint32_t s = 0;
        uint64_t mid = 0;
        if (!r.U32(s) || !r.U64(mid)) { bad(); break; }
        Message m;
        status = m_store.OpenMessage(StoreOf(s), mid, m);
        if (status >= 0) res.Put(m);
        break;
    }
    case kWriteMessage: {
        uint32_t s = 0, submit = 0;
        uint64_t folder = 0, mid = 0;
        Message m;
        if (!r.U32(s) || !r.U64(folder) || !r.U32(submit) || !r.Get(m)) { bad(); break; }
        NewMessage nm = FromPipe(m);
        if (submit) {
            std::vector<std::string> addrs;
            for (auto& rc : nm.recipients) addrs.push_back(rc.address);
            DeliveryResult d = m_delivery.DeliverToMailboxes(nm, addrs);
            status = d.stored ? 0 : static_cast<long>(0x80004005);
            res.U64(0);
        } else {
            status = m_store.WriteMessage(StoreOf(s), folder, nm, mid);
            if (status >= 0) Notify(StoreOf(s), folder, mid);
            res.U64(mid);
        }
        break;
    }
    case kDeleteMessage: {
        uint32_t s = 0;
        uint64_t folder = 0, mid = 0;
        if (!r.U32(s) || !r.U64(folder) || !r.U64(mid)) { bad(); break; }
        status = m_store.DeleteMessage(StoreOf(s), folder, mid);
        if (status >= 0) Notify(StoreOf(s), folder, mid, kObjectDeleted);
        break;
    }
    case kUpdateMessage: {
        uint32_t s = 0;
        uint64_t mid = 0, folder = 0;
        Message m;
        if (!r.U32(s) || !r.U64(mid) || !r.Get(m)) { bad(); break; }
        status = m_store.UpdateMessage(StoreOf(s), mid, FromPipe(m), folder);
        if (status >= 0) Notify(StoreOf(s), folder, mid, kObjectModified);
        break;
    }
    case kCopyMessage: {
        uint32_t s = 0, move = 0;
        uint64_t mid = 0, to = 0, newMid = 0, from = 0;
        if (!r.U32(s) || !r.U64(mid) || !r.U64(to) || !r.U32(move)) { bad(); break; }
        status = m_store.CopyMessage(StoreOf(s), mid, to, move != 0, newMid, from);
        if (status >= 0) Notify(StoreOf(s), to, newMid, move ? kObjectMoved : kObjectCopied, kTypeMessage, from);
        res.U64(newMid);
        break;
    }
    case kDeleteFolder: {
        uint32_t s = 0;
        uint64_t fid = 0, parent = 0;
        if (!r.U32(s) || !r.U64(fid)) { bad(); break; }
        status = m_store.DeleteFolder(StoreOf(s), fid, parent);
        if (status >= 0) {
            Notify(StoreOf(s), parent, fid, kObjectDeleted, kTypeFolder);
            NotifyFolderModified(StoreOf(s), parent);
        }
        break;
    }
    case kPing:
        break;
    case kGetAcl: {
        uint32_t s = 0;
        uint64_t fid = 0;
        if (!r.U32(s) || !r.U64(fid)) { bad(); break; }
        std::vector<AclEntry> acl;
        status = m_store.GetAcl(StoreOf(s), fid, acl);
        res.U32(static_cast<uint32_t>(acl.size()));
        for (auto& a : acl) res.Put(a);
        break;
    }
    case kModifyAcl: {
        uint32_t s = 0, n = 0;
        uint64_t fid = 0;
        if (!r.U32(s) || !r.U64(fid) || !r.Count(n)) { bad(); break; }
        for (uint32_t i = 0; i < n && status >= 0; ++i) {
            uint32_t flags = 0;
            AclEntry a;
            if (!r.U32(flags) || !r.Get(a)) { bad(); break; }
            status = m_store.ModifyAcl(StoreOf(s), fid, flags, a);
        }
        break;
    }
    case kGetFolder: {
        uint32_t s = 0;
        uint64_t fid = 0;
        if (!r.U32(s) || !r.U64(fid)) { bad(); break; }
        Folder f;
        status = m_store.GetFolder(StoreOf(s), fid, f);
        if (status >= 0) res.Put(f);
        break;
    }
    case kReadAttachment: {
        uint32_t s = 0;
        uint64_t aid = 0;
        if (!r.U32(s) || !r.U64(aid)) { bad(); break; }
        Attachment a;
        status = m_store.ReadAttachment(StoreOf(s), aid, a);
        if (status >= 0) res.Put(a, true);
        break;
    }
    case kSubscribe: {
        uint32_t s = 0;
        uint64_t folder = 0;
        if (!r.U32(s) || !r.U64(folder)) { bad(); break; }
        std::lock_guard<std::mutex> g(m_lock);
        c->subscribed = true;
        c->store = s;
        c->folder = folder;
        break;
    }
    case kDeliverMime: {
        std::string sender;
        uint32_t n = 0;
        std::vector<std::string> rcpts;
        std::vector<uint8_t> data;
        bool ok = r.Text(sender) && r.Count(n);
        for (uint32_t i = 0; ok && i < n; ++i) {
            std::string a;
            ok = r.Text(a);
            rcpts.push_back(a);
        }
        if (!ok || !r.Bytes(data)) { bad(); break; }
        DeliveryResult d = m_delivery.DeliverMime(sender, rcpts, data);
        status = d.smtpCode == 250 ? 0 : static_cast<long>(0x80004005);
        res.U32(d.stored).U32(static_cast<uint32_t>(d.smtpCode)).Text(d.text);
        break;
    }
    default:
        status = static_cast<long>(0x80040102); // MAPI_E_NO_SUPPORT
        break;
    }
    out.U32(static_cast<uint32_t>(status));
    // Append the result fields (the body of `res` after its own header).
    const auto& rf = res.Finish();
    reply = out.Finish();
    reply.insert(reply.end(), rf.begin() + 12, rf.end());
    uint32_t n = static_cast<uint32_t>(reply.size() - 4);
    std::memcpy(reply.data(), &n, 4);
    return true;
}
