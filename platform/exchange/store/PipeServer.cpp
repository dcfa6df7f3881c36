// Named-pipe server of the store. Reads are overlapped so that Stop ends
// every connection without waiting for its client. Divided into the accept
// and serve loops, notices, then one handler per request (kRoutes).
#include "PipeServer.h"

using namespace storepipe;

namespace {

// Reads exactly n bytes, or fails when the client goes or the stop event is set.
bool ReadExact(HANDLE h, HANDLE stop, uint8_t* buf, DWORD n)
{
    // A manual-reset event stays signalled until the next read starts, so both the wait and
    // GetOverlappedResult can look at it. One event serves every pass of the loop.
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    bool ok = true;
    while (n && ok) {
        // A pipe read may return fewer bytes than asked, so each pass asks for the rest: of 10
        // bytes, a first read of 6 leaves buf advanced by 6 and n at 4. With n of 0 nothing is
        // read and the result is true.
        OVERLAPPED ov{};
        ov.hEvent = ev;
        DWORD got = 0;
        if (!ReadFile(h, buf, n, &got, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING) { ok = false; break; }
            HANDLE waits[2] = {ev, stop};
            // The read's event comes first in the array, so when both are signalled the finished
            // read wins and its bytes are taken.
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIo(h);
                // Waits until the cancelled read has really ended. The system still holds ov and
                // buf until then, and both may lie on a stack that is about to unwind.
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

// 2 is the public store and every other number, 0 included, the private one; ListStores gives out
// the same numbers 1 and 2.
Store StoreOf(uint32_t v) { return v == 2 ? Store::Public : Store::Private; }

// A message as the client sent it, in the store's terms.
NewMessage FromPipe(const Message& m)
{
    NewMessage nm;
    nm.subject = PropText(m, kPrSubject);
    std::string cls = PropText(m, kPrMessageClass);
    // An empty class leaves the value NewMessage starts with.
    if (!cls.empty()) nm.messageClass = cls;
    nm.sender = {1, PropText(m, kPrSenderName), PropText(m, kPrSenderAddress)};
    nm.bodyText = PropText(m, kPrBody);
    if (const Property* p = FindProp(m, kPrRtfCompressed)) nm.rtfCompressed = p->value;
    nm.transportHeaders = PropText(m, kPrTransportHeaders);
    // Properties that IsColumnProp does not claim travel on unchanged in extra, so the client's
    // further properties are handed to the store too.
    for (auto& p : m.props)
        if (!IsColumnProp(p.tag)) nm.extra.push_back(p);
    for (auto& rc : m.recipients) nm.recipients.push_back({rc.type, rc.displayName, rc.address});
    // The attachment's name is the first that is not empty of long file name, file name and
    // display name.
    for (auto& a : m.attachments)
        nm.attachments.push_back(
            {a.longFileName.empty() ? a.fileName.empty() ? a.displayName : a.fileName : a.longFileName, a.data, a.method});
    return nm;
}

} // namespace

namespace {
// Byte mode keeps no message boundaries, so the length prefix read by Serve is what separates the
// frames. The overlapped flag is needed by the reads, writes and connects here, which all pass an
// OVERLAPPED.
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
    // On failure m_stop stays null, which makes a later Stop, the destructor's included, return at
    // once.
    if (m_next == INVALID_HANDLE_VALUE) return false;
    // Must exist before the thread starts, because AcceptLoop waits on it from its first line.
    m_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_accept = std::thread([this] { AcceptLoop(); });
    return true;
}

// The order matters: signal, end the accept thread so that no connection is added, then join the
// connection threads, and close the stop event last since those threads wait on it until they end.
// A second call finds m_stop null and does nothing.
void PipeServer::Stop()
{
    if (!m_stop) return;
    SetEvent(m_stop);
    // Wake the accept loop, which waits in ConnectNamedPipe.
    HANDLE h = CreateFileA(kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (m_accept.joinable()) m_accept.join();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // The accept loop may have ended with an instance still waiting for a client; with its thread
    // joined, m_next belongs to this thread alone.
    if (m_next != INVALID_HANDLE_VALUE) CloseHandle(m_next);
    m_next = INVALID_HANDLE_VALUE;
    // The list is taken out under the lock but joined outside it. A connection thread may be in
    // Notify or Subscribe waiting for m_lock, and joining it with the lock held would never end.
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

// Each round waits for a client on m_next, puts a new instance in its place and gives the
// connected one to a thread of its own. The stop event is tested again after each wait, as a
// connect can come from Stop itself.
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
            // A client that connected between the creation of the instance and this call is
            // reported as an error, though the connection is good.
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
        // Drops an instance whose connect failed, and the connection Stop makes to wake this loop.
        // The loop condition then decides whether to go on.
        if (!connected || WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0) {
            CloseHandle(pipe);
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->pipe = pipe;
        Connection* raw = c.get();
        // Held until the thread is started, so Notify sees the new entry only once it is complete.
        // The entry is in the list before Serve runs, so a subscription made by its first request
        // is already within Notify's reach.
        std::lock_guard<std::mutex> g(m_lock);
        // Drop finished connections as new ones come.
        for (auto it = m_conns.begin(); it != m_conns.end();) {
            // Serve sets the handle to invalid as its last act, so this join waits only for the
            // thread to return, not for a client.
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

// Replies come from the connection's own thread and notices from whichever thread calls Notify;
// the write lock keeps their frames from mixing. Callers that need m_lock as well take it first,
// as Notify does, and that order must stay to avoid a deadlock.
bool PipeServer::Write(Connection* c, const std::vector<uint8_t>& frame)
{
    std::lock_guard<std::mutex> g(c->writeLock);
    if (c->pipe == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD done = 0;
    BOOL ok = WriteFile(c->pipe, frame.data(), static_cast<DWORD>(frame.size()), &done, &ov);
    // The wait is unconditional: frame and ov must outlive the write.
    if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(c->pipe, &ov, &done, TRUE);
    CloseHandle(ov.hEvent);
    return ok && done == frame.size();
}

// Reads one frame, answers it, then reads the next, so replies leave in the order of the requests.
// The loop ends when the client goes, the stop event is set, the header does not read or a write
// fails.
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
    // Closing under the write lock keeps a notice from another thread off a closed handle: Write
    // either finishes first or finds the invalid handle and returns false.
    std::lock_guard<std::mutex> g(c->writeLock);
    DisconnectNamedPipe(c->pipe);
    CloseHandle(c->pipe);
    c->pipe = INVALID_HANDLE_VALUE;
}

// A handler calls this before its own reply is written, so a client subscribed to what it changes
// gets the notice ahead of the reply.
void PipeServer::Notify(Store store, uint64_t folder, uint64_t object, uint32_t event, uint32_t objectType,
                        uint64_t oldFolder)
{
    Notice n;
    n.event = event;
    n.store = static_cast<uint32_t>(store);
    n.folder = folder;
    n.object = object;
    // Without a folder the object itself is looked up as one.
    n.mailbox = m_store.MailboxOfFolder(store, folder ? folder : object);
    n.objectType = objectType;
    n.oldFolder = oldFolder;
    Encoder e(kNotify);
    e.Put(n);
    const auto& frame = e.Finish();
    // The frame is built once, before the lock, and shared by all receivers. A failed write is
    // ignored here; the connection's own thread does the closing.
    std::lock_guard<std::mutex> g(m_lock);
    // A subscription to folder 0 takes the whole store. One to folder 7 takes events in folder 7
    // and events on folder 7 itself, but not those of a message numbered 7 in folder 9, hence the
    // test of the object type.
    for (auto& c : m_conns)
        if (c->subscribed && c->store == n.store &&
            (c->folder == 0 || c->folder == folder || (objectType == kTypeFolder && c->folder == object)))
            Write(c.get(), frame);
}

void PipeServer::NotifyFolderModified(Store store, uint64_t folder)
{
    // With the parent as folder and the folder as object, the notice reaches subscribers of either
    // one.
    Notify(store, m_store.ParentOfFolder(store, folder), folder, kObjectModified, kTypeFolder);
}

namespace {
constexpr long kInvalidArg = static_cast<long>(0x80070057);  // E_INVALIDARG: fields that do not read
constexpr long kFail = static_cast<long>(0x80004005);        // E_FAIL
constexpr long kNoSupport = static_cast<long>(0x80040102);   // MAPI_E_NO_SUPPORT: an unknown request
} // namespace

// Handle searches this table by request number. A request without a row is answered with
// kNoSupport and the connection stays open.
const PipeServer::Route PipeServer::kRoutes[] = {
    {kListStores, &PipeServer::ListStores},       {kListMailboxes, &PipeServer::ListMailboxes},
    {kCreateMailbox, &PipeServer::CreateMailbox}, {kGetHierarchy, &PipeServer::GetHierarchy},
    {kCreateFolder, &PipeServer::CreateFolder},   {kGetContents, &PipeServer::GetContents},
    {kOpenMessage, &PipeServer::OpenMessage},     {kWriteMessage, &PipeServer::WriteMessage},
    {kDeleteMessage, &PipeServer::DeleteMessage}, {kReadAttachment, &PipeServer::ReadAttachment},
    {kSubscribe, &PipeServer::Subscribe},         {kDeliverMime, &PipeServer::DeliverMime},
    {kUpdateMessage, &PipeServer::UpdateMessage}, {kPing, &PipeServer::Ping},
    {kCopyMessage, &PipeServer::CopyMessage},     {kDeleteFolder, &PipeServer::DeleteFolder},
    {kGetFolder, &PipeServer::GetFolder},         {kGetAcl, &PipeServer::GetAcl},
    {kModifyAcl, &PipeServer::ModifyAcl},
};

bool PipeServer::Handle(Connection* c, std::span<const uint8_t> body, std::vector<uint8_t>& reply)
{
    Reader r(body);
    Header h;
    // Without a header there is no request number to answer, so false makes Serve end the
    // connection.
    if (!ReadHeader(r, h)) return false;
    // Results collect apart from the reply because the status stands before them and is known only
    // once the handler returns.
    Encoder res{Encoder::Bare{}};
    Request q{c, r, res};
    long status = kNoSupport;
    for (const Route& route : kRoutes)
        if (route.op == h.op) {
            status = (this->*route.handler)(q);
            break;
        }
    Encoder out(static_cast<uint16_t>(h.op | kReplyBit), h.requestId);
    out.U32(static_cast<uint32_t>(status));
    reply = out.Finish();
    reply.insert(reply.end(), res.Data().begin(), res.Data().end());
    // Finish ran before the results were appended, so the length prefix is written again. It does
    // not count its own 4 bytes: a reply of 100 bytes carries 96.
    uint32_t n = static_cast<uint32_t>(reply.size() - 4);
    std::memcpy(reply.data(), &n, 4);
    return true;
}

// T follows from the member function passed in, so one body serves folders, contents and access
// rows. The count goes out even when the call fails, so the client can read a list after any
// status but kInvalidArg.
template <class T>
long PipeServer::AnswerList(Request& q, long (MessageStore::*get)(Store, uint64_t, std::vector<T>&))
{
    uint32_t s = 0;
    uint64_t id = 0;
    if (!q.in.U32(s) || !q.in.U64(id)) return kInvalidArg;
    std::vector<T> list;
    long status = (m_store.*get)(StoreOf(s), id, list);
    q.out.U32(static_cast<uint32_t>(list.size()));
    for (auto& x : list) q.out.Put(x);
    return status;
}

template <class T>
long PipeServer::AnswerOne(Request& q, long (MessageStore::*get)(Store, uint64_t, T&))
{
    uint32_t s = 0;
    uint64_t id = 0;
    if (!q.in.U32(s) || !q.in.U64(id)) return kInvalidArg;
    T x;
    long status = (m_store.*get)(StoreOf(s), id, x);
    if (status >= 0) q.out.Put(x);
    return status;
}

long PipeServer::ListStores(Request& q)
{
    // The count, then a number and a name for each store.
    q.out.U32(2).U32(1).Text("Private Information Store").U32(2).Text("Public Information Store");
    return 0;
}

long PipeServer::ListMailboxes(Request& q)
{
    auto list = m_store.ListMailboxes();
    q.out.U32(static_cast<uint32_t>(list.size()));
    for (auto& m : list) q.out.Put(m);
    return 0;
}

long PipeServer::CreateMailbox(Request& q)
{
    std::u16string name;
    std::string addr;
    // The address is required, while an empty display name is let through.
    if (!q.in.WText(name) || !q.in.Text(addr) || addr.empty()) return kInvalidArg;
    Mailbox m;
    long status = m_store.CreateMailbox(name, addr, m);
    if (status >= 0) q.out.U64(m.id).U64(m.rootFolder);
    return status;
}

long PipeServer::GetHierarchy(Request& q) { return AnswerList(q, &MessageStore::GetHierarchy); }

long PipeServer::CreateFolder(Request& q)
{
    uint32_t s = 0;
    uint64_t parent = 0, fid = 0;
    std::u16string name;
    if (!q.in.U32(s) || !q.in.U64(parent) || !q.in.WText(name) || name.empty()) return kInvalidArg;
    long status = m_store.CreateFolder(StoreOf(s), parent, name, fid);
    if (status >= 0) {
        // The first notice tells of the new folder, the second that its parent changed; the second
        // also reaches subscribers of the parent's own parent.
        Notify(StoreOf(s), parent, fid, kObjectCreated, kTypeFolder);
        NotifyFolderModified(StoreOf(s), parent);
    }
    q.out.U64(fid);
    return status;
}

long PipeServer::GetContents(Request& q) { return AnswerList(q, &MessageStore::GetContents); }

long PipeServer::OpenMessage(Request& q) { return AnswerOne(q, &MessageStore::OpenMessage); }

long PipeServer::WriteMessage(Request& q)
{
    uint32_t s = 0, submit = 0;
    uint64_t folder = 0, mid = 0;
    Message m;
    if (!q.in.U32(s) || !q.in.U64(folder) || !q.in.U32(submit) || !q.in.Get(m)) return kInvalidArg;
    NewMessage nm = FromPipe(m);
    // A submitted message goes to the mailboxes of its recipients, so the store and folder sent
    // are not used. The reply holds 0 for the message number, and storing no copy at all is a
    // failure.
    if (submit) {
        std::vector<std::string> addrs;
        for (auto& rc : nm.recipients) addrs.push_back(rc.address);
        DeliveryResult d = m_delivery.DeliverToMailboxes(nm, addrs);
        q.out.U64(0);
        return d.stored ? 0 : kFail;
    }
    long status = m_store.WriteMessage(StoreOf(s), folder, nm, mid);
    if (status >= 0) Notify(StoreOf(s), folder, mid);
    q.out.U64(mid);
    return status;
}

long PipeServer::DeleteMessage(Request& q)
{
    uint32_t s = 0;
    uint64_t folder = 0, mid = 0;
    if (!q.in.U32(s) || !q.in.U64(folder) || !q.in.U64(mid)) return kInvalidArg;
    long status = m_store.DeleteMessage(StoreOf(s), folder, mid);
    if (status >= 0) Notify(StoreOf(s), folder, mid, kObjectDeleted);
    return status;
}

long PipeServer::UpdateMessage(Request& q)
{
    uint32_t s = 0;
    uint64_t mid = 0, folder = 0;
    Message m;
    if (!q.in.U32(s) || !q.in.U64(mid) || !q.in.Get(m)) return kInvalidArg;
    // The client sends no folder; the store returns it here for the notice.
    long status = m_store.UpdateMessage(StoreOf(s), mid, FromPipe(m), folder);
    if (status >= 0) Notify(StoreOf(s), folder, mid, kObjectModified);
    return status;
}

long PipeServer::CopyMessage(Request& q)
{
    uint32_t s = 0, move = 0;
    uint64_t mid = 0, to = 0, newMid = 0, from = 0;
    if (!q.in.U32(s) || !q.in.U64(mid) || !q.in.U64(to) || !q.in.U32(move)) return kInvalidArg;
    long status = m_store.CopyMessage(StoreOf(s), mid, to, move != 0, newMid, from);
    // The notice is filed under the target folder with the new number, and the source folder goes
    // along as the old one.
    if (status >= 0) Notify(StoreOf(s), to, newMid, move ? kObjectMoved : kObjectCopied, kTypeMessage, from);
    q.out.U64(newMid);
    return status;
}

long PipeServer::DeleteFolder(Request& q)
{
    uint32_t s = 0;
    uint64_t fid = 0, parent = 0;
    if (!q.in.U32(s) || !q.in.U64(fid)) return kInvalidArg;
    // The store hands back the parent, which both notices need once the folder is gone.
    long status = m_store.DeleteFolder(StoreOf(s), fid, parent);
    if (status >= 0) {
        Notify(StoreOf(s), parent, fid, kObjectDeleted, kTypeFolder);
        NotifyFolderModified(StoreOf(s), parent);
    }
    return status;
}

// Answered in order on the connection, so after every notice sent before it.
long PipeServer::Ping(Request&) { return 0; }

long PipeServer::GetAcl(Request& q) { return AnswerList(q, &MessageStore::GetAcl); }

// The rows are applied in order up to the first that fails (or does not read).
long PipeServer::ModifyAcl(Request& q)
{
    uint32_t s = 0, n = 0;
    uint64_t fid = 0;
    if (!q.in.U32(s) || !q.in.U64(fid) || !q.in.Count(n)) return kInvalidArg;
    long status = 0;
    // Each row is read just before it is applied, so a row that does not read leaves the earlier
    // ones in force.
    for (uint32_t i = 0; i < n && status >= 0; ++i) {
        uint32_t flags = 0;
        AclEntry a;
        if (!q.in.U32(flags) || !q.in.Get(a)) return kInvalidArg;
        status = m_store.ModifyAcl(StoreOf(s), fid, flags, a);
    }
    return status;
}

long PipeServer::GetFolder(Request& q) { return AnswerOne(q, &MessageStore::GetFolder); }

long PipeServer::ReadAttachment(Request& q)
{
    uint32_t s = 0;
    uint64_t aid = 0;
    if (!q.in.U32(s) || !q.in.U64(aid)) return kInvalidArg;
    Attachment a;
    long status = m_store.ReadAttachment(StoreOf(s), aid, a);
    if (status >= 0) q.out.Put(a, true);
    return status;
}

long PipeServer::Subscribe(Request& q)
{
    uint32_t s = 0;
    uint64_t folder = 0;
    if (!q.in.U32(s) || !q.in.U64(folder)) return kInvalidArg;
    // Notify reads these three fields under the same lock, so it never sees half a subscription. A
    // connection holds one; a further request replaces it.
    std::lock_guard<std::mutex> g(m_lock);
    q.c->subscribed = true;
    q.c->store = s;
    q.c->folder = folder;
    return 0;
}

long PipeServer::DeliverMime(Request& q)
{
    std::string sender;
    uint32_t n = 0;
    std::vector<std::string> rcpts;
    std::vector<uint8_t> data;
    bool ok = q.in.Text(sender) && q.in.Count(n);
    // Stops at the first address that does not read, and the message bytes are then not read
    // either.
    for (uint32_t i = 0; ok && i < n; ++i) {
        std::string a;
        ok = q.in.Text(a);
        rcpts.push_back(a);
    }
    if (!ok || !q.in.Bytes(data)) return kInvalidArg;
    DeliveryResult d = m_delivery.DeliverMime(sender, rcpts, data);
    // Written whatever the outcome, so the client learns the SMTP code and text of a refusal too;
    // only 250 gives status 0.
    q.out.U32(d.stored).U32(static_cast<uint32_t>(d.smtpCode)).Text(d.text);
    return d.smtpCode == 250 ? 0 : kFail;
}
