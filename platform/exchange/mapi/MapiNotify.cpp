// The session's notifications (see MapiNotify.h).
#include "MapiNotify.h"
#include "EntryId.h"
#include "MapiMem.h"

#include <cstring>
#include <map>

namespace mapicore {

namespace {

// Carries change notices from the store's pipe to a session's advise sinks. Advise makes sure a
// subscribed link exists and records the registration; the link's reader thread runs ReadLoop and
// hands notices to OnNotice, which queues an item for each matching registration; the dispatch
// thread takes the items in order and calls the sinks. m_lock guards links, registrations and
// queue, and m_changed serves all waiters, so each wait tests its own condition again. The threads
// hold references to the notifier, so it is destroyed only after Shutdown has ended them.
std::mutex g_allLock;
// Keyed by address so that Shutdown can erase its own entry. The weak pointers let the test hook
// reach a notifier without the map keeping it alive.
std::map<Notifier*, std::weak_ptr<Notifier>> g_all;

constexpr DWORD kConnectWaitMs = 5000;
constexpr DWORD kRetryMs = 1000;
constexpr char kStoreRunningEvent[] = "MSExchangeIS Running";

// A NOTIFICATION with its entry ids in one MAPI buffer.
LPNOTIFICATION MakeNotification(uint8_t store, const storepipe::Notice& n)
{
    eid::StoreObject obj, parent, oldParent;
    obj.kind = n.objectType == storepipe::kTypeFolder ? eid::Kind::Folder : eid::Kind::Message;
    obj.store = store;
    obj.shortForm = true;
    (obj.kind == eid::Kind::Folder ? obj.folder : obj.message) = n.object;
    parent.kind = oldParent.kind = eid::Kind::Folder;
    parent.store = oldParent.store = store;
    parent.folder = n.folder;
    oldParent.folder = n.oldFolder;
    auto objId = eid::EncodeShort(obj);
    auto parentId = eid::EncodeShort(parent);
    auto oldId = eid::EncodeShort(oldParent);
    LPNOTIFICATION p = nullptr;
    if (FAILED(MAPIAllocateBuffer(sizeof(NOTIFICATION), reinterpret_cast<void**>(&p)))) return nullptr;
    // The parent fields are filled only for nonzero folder ids; zeroing leaves the others as count
    // 0 and a null pointer.
    std::memset(p, 0, sizeof *p);
    p->ulEventType = n.event;
    OBJECT_NOTIFICATION& o = p->info.obj;
    o.ulObjType = n.objectType == storepipe::kTypeFolder ? MAPI_FOLDER : MAPI_MESSAGE;
    if (FAILED(eid::ToBuffer(objId, p, &o.cbEntryID, &o.lpEntryID))) goto fail;
    if (n.folder && FAILED(eid::ToBuffer(parentId, p, &o.cbParentID, &o.lpParentID))) goto fail;
    if (n.oldFolder && FAILED(eid::ToBuffer(oldId, p, &o.cbOldParentID, &o.lpOldParentID))) goto fail;
    return p;
fail:
    MAPIFreeBuffer(p);
    return nullptr;
}

} // namespace

std::shared_ptr<Notifier> Notifier::Create()
{
    std::shared_ptr<Notifier> n(new Notifier());
    n->m_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The lambda's copy of the shared pointer keeps the object alive for as long as the loop runs.
    n->m_dispatch = std::thread([self = n] { self->DispatchLoop(); });
    std::lock_guard<std::mutex> g(g_allLock);
    g_all[n.get()] = n;
    return n;
}

void Notifier::Shutdown()
{
    {
        std::lock_guard<std::mutex> g(g_allLock);
        g_all.erase(this);
    }
    // The event wakes a reader waiting in ReadLoop, while m_quit wakes the dispatch thread; both
    // are needed before the joins below.
    SetEvent(m_stop);
    bool onDispatch = GetCurrentThreadId() == m_dispatchThreadId;
    std::vector<std::thread> readers;
    {
        // The thread objects are moved out under the lock but joined without it, because a reader
        // takes m_lock on its way out and would otherwise never finish.
        std::lock_guard<std::mutex> g(m_lock);
        m_quit = true;
        for (auto& [store, link] : m_links)
            if (link->reader.joinable()) readers.push_back(std::move(link->reader));
    }
    m_changed.notify_all();
    for (auto& t : readers) t.join();
    // From a sink's own call the dispatch thread ends after it returns.
    if (m_dispatch.joinable()) {
        if (onDispatch) m_dispatch.detach();
        else m_dispatch.join();
    }
    // Swapped out first so that Release, which may run the sink's own code, is called without the
    // lock.
    std::map<ULONG, Registration> regs;
    {
        std::lock_guard<std::mutex> g(m_lock);
        regs.swap(m_regs);
    }
    for (auto& [c, r] : regs) r.sink->Release();
}

Notifier::~Notifier()
{
    // Items still queued when the dispatch loop quit were never delivered, so their buffers are
    // freed here.
    for (auto& item : m_queue) MAPIFreeBuffer(item.notification);
    if (m_stop) CloseHandle(m_stop);
}

// Returns S_OK only with a subscribed link. The caller passes g locked and gets it back locked,
// but it is released during the join and the wait, so state read before the call may have changed.
HRESULT Notifier::EnsureLink(uint8_t store, std::unique_lock<std::mutex>& g)
{
    // A reference into a std::map stays valid when other entries are added, so slot can be used
    // again after the lock was released.
    auto& slot = m_links[store];
    if (slot && slot->alive && slot->subscribed) return S_OK;
    if (m_quit) return MAPI_E_NETWORK_ERROR;
    // A link waiting for its store to come back: the store is down.
    if (slot && slot->alive) return MAPI_E_NETWORK_ERROR;
    if (slot && slot->reader.joinable()) {
        // A link whose pipe broke is made again.
        std::thread t = std::move(slot->reader);
        g.unlock();
        t.join();
        g.lock();
    }
    // The old Link is destroyed here, so its reader must have been joined by now: destroying a
    // joinable std::thread ends the process.
    slot = std::make_unique<Link>();
    Link* link = slot.get();
    link->client.SetStopEvent(m_stop);
    if (!link->client.Connect(kConnectWaitMs)) return MAPI_E_NETWORK_ERROR;
    link->alive = true;
    link->subscribeId = link->client.NextRequestId();
    storepipe::Encoder sub(storepipe::kSubscribe, link->subscribeId);
    sub.U32(store).U64(0);
    // The reader starts while g is held, so its first lock waits until wait_for below releases it.
    // By then the link's fields and subscribeId are set.
    link->reader = std::thread([self = shared_from_this(), store] { self->ReadLoop(store); });
    if (!link->client.Send(sub)) return MAPI_E_NETWORK_ERROR;
    // Notices for this process start with the subscription's reply.
    if (!m_changed.wait_for(g, std::chrono::milliseconds(kConnectWaitMs),
                            [&] { return link->subscribed || !link->alive; }) ||
        !link->subscribed)
        return MAPI_E_NETWORK_ERROR;
    return S_OK;
}

void Notifier::ReadLoop(uint8_t store)
{
    Link* link;
    {
        std::lock_guard<std::mutex> g(m_lock);
        link = m_links[store].get();
    }
    // The link object lives until this thread is joined. The store's
    // "running" event tells when a stopped store serves again; the link then
    // subscribes anew and its sinks hear from the store again.
    HANDLE running = CreateEventA(nullptr, TRUE, FALSE, kStoreRunningEvent);
    std::vector<uint8_t> body;
    for (;;) {
        // Leaves on a failed read and also on a header that cannot be parsed; both are treated as
        // a lost connection.
        while (link->client.ReadFrame(body, INFINITE)) {
            storepipe::Reader r(body);
            storepipe::Header h;
            if (!storepipe::ReadHeader(r, h)) break;
            if (h.op == storepipe::kNotify) {
                storepipe::Notice n;
                if (r.Get(n)) OnNotice(store, n);
            } else if (h.op == (storepipe::kPing | storepipe::kReplyBit)) {
                std::lock_guard<std::mutex> g(m_lock);
                link->pingAnswered = h.requestId;
                m_changed.notify_all();
            } else if (h.op == (storepipe::kSubscribe | storepipe::kReplyBit) && h.requestId == link->subscribeId) {
                // Starts as 1 so that a reply too short to hold a status counts as a refusal.
                uint32_t status = 1;
                std::lock_guard<std::mutex> g(m_lock);
                link->subscribed = r.U32(status) && status == 0;
                m_changed.notify_all();
            }
        }
        {
            std::lock_guard<std::mutex> g(m_lock);
            // Clearing this makes Flush leave the link out and Advise fail until a new
            // subscription is confirmed.
            link->subscribed = false;
            // Pings sent now are not answered; their waiters learn it here.
            link->pingAnswered = ~0u;
            m_changed.notify_all();
        }
        link->client.Close();
        bool again = false;
        // Without the event there is nothing to wait for: the loop is skipped, the thread ends,
        // and a later EnsureLink builds a new link.
        while (running && !again) {
            HANDLE waits[2] = {m_stop, running};
            // Index 1 is the running event. If both are signalled the lower index is reported, so
            // stopping wins over reconnecting.
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
            again = link->client.Connect(kConnectWaitMs);
            // A store that ended without resetting its event: try again a little later.
            if (!again && WaitForSingleObject(m_stop, kRetryMs) == WAIT_OBJECT_0) break;
        }
        if (!again) break;
        storepipe::Encoder sub(storepipe::kSubscribe);
        {
            std::lock_guard<std::mutex> g(m_lock);
            link->subscribeId = link->client.NextRequestId();
            // Takes back the ~0u set at the disconnect, which would make every ping on the new
            // connection look answered at once.
            link->pingAnswered = 0;
            sub = storepipe::Encoder(storepipe::kSubscribe, link->subscribeId);
        }
        sub.U32(store).U64(0);
        if (!link->client.Send(sub)) continue;
    }
    if (running) CloseHandle(running);
    std::lock_guard<std::mutex> g(m_lock);
    // Tells EnsureLink that this reader is finished and may be joined and replaced.
    link->alive = false;
    m_changed.notify_all();
}

void Notifier::OnNotice(uint8_t store, const storepipe::Notice& n)
{
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& [conn, reg] : m_regs) {
        if (reg.store != store || !(reg.mask & n.event)) continue;
        // A folder hears of its objects (also of those moved out of it) and of itself.
        bool match = reg.folder ? n.folder == reg.folder || (n.oldFolder && n.oldFolder == reg.folder) ||
                                      (n.objectType == storepipe::kTypeFolder && n.object == reg.folder)
                                : store != 1 || n.mailbox == reg.mailbox;
        if (!match) continue;
        // Each registration gets a buffer of its own, since DispatchLoop frees the buffer after
        // one delivery.
        if (LPNOTIFICATION p = MakeNotification(store, n)) m_queue.push_back({conn, p});
    }
    m_changed.notify_all();
}

void Notifier::DispatchLoop()
{
    m_dispatchThreadId = GetCurrentThreadId();
    std::unique_lock<std::mutex> g(m_lock);
    for (;;) {
        m_changed.wait(g, [&] { return m_quit || !m_queue.empty(); });
        if (m_quit) return;
        Item item = m_queue.front();
        m_queue.pop_front();
        // The connection may have been unadvised after the item was queued; the item is then just
        // freed.
        auto it = m_regs.find(item.connection);
        if (it != m_regs.end()) {
            IMAPIAdviseSink* sink = it->second.sink;
            // Unadvise called from inside OnNotify drops the registration's reference at once;
            // this one keeps the sink alive until the call returns.
            sink->AddRef();
            m_delivering = item.connection;
            // Unlocked so that the sink may call Advise or Unadvise itself, and readers can go on
            // queueing.
            g.unlock();
            sink->OnNotify(1, item.notification);
            sink->Release();
            g.lock();
            m_delivering = 0;
        }
        MAPIFreeBuffer(item.notification);
        m_changed.notify_all();
    }
}

HRESULT Notifier::Advise(uint8_t store, uint64_t mailbox, uint64_t folder, ULONG mask, IMAPIAdviseSink* sink,
                         ULONG* connection)
{
    if (!sink || !connection || !mask) return MAPI_E_INVALID_PARAMETER;
    std::unique_lock<std::mutex> g(m_lock);
    HRESULT hr = EnsureLink(store, g);
    if (FAILED(hr)) return hr;
    // The registration owns this reference; Unadvise or Shutdown gives it back.
    sink->AddRef();
    // Numbers start at 1, which leaves 0 free to mean "no call in progress" in m_delivering.
    ULONG c = m_nextConnection++;
    m_regs[c] = {store, mailbox, folder, mask, sink};
    *connection = c;
    return S_OK;
}

HRESULT Notifier::Unadvise(ULONG connection)
{
    std::unique_lock<std::mutex> g(m_lock);
    auto it = m_regs.find(connection);
    if (it == m_regs.end()) return MAPI_E_NOT_FOUND;
    IMAPIAdviseSink* sink = it->second.sink;
    // Erased before the wait, so items still queued for this connection are dropped and only a
    // call already running has to be waited for.
    m_regs.erase(it);
    // On the dispatch thread the wait could never end, because m_delivering is cleared only after
    // the sink returns.
    if (GetCurrentThreadId() != m_dispatchThreadId)
        m_changed.wait(g, [&] { return m_delivering != connection; });
    g.unlock();
    sink->Release();
    return S_OK;
}

bool Notifier::Flush(DWORD timeoutMs)
{
    // One deadline covers all the waits below, so together they share timeoutMs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> g(m_lock);
    if (m_quit) return true; // a session that ended delivers nothing more
    // A link that lost a store which serves again subscribes first.
    HANDLE running = OpenEventA(SYNCHRONIZE, FALSE, kStoreRunningEvent);
    auto storeUp = [&] { return running && WaitForSingleObject(running, 0) == WAIT_OBJECT_0; };
    bool resubscribed = true;
    for (auto& [store, link] : m_links)
        if (link->alive && !link->subscribed && storeUp())
            resubscribed = resubscribed && m_changed.wait_until(g, deadline, [&, l = link.get()] {
                return !l->alive || l->subscribed || !storeUp();
            });
    if (running) CloseHandle(running);
    if (!resubscribed) return false;
    // A ping on each live link: its reply follows every notice sent before it.
    std::vector<std::pair<Link*, uint32_t>> pings;
    for (auto& [store, link] : m_links) {
        if (!link->alive || !link->subscribed) continue;
        // Replies are compared with >=, so a reply to a later ping also settles an earlier one,
        // and the ~0u set on a disconnect settles them all.
        uint32_t id = link->client.NextRequestId();
        storepipe::Encoder ping(storepipe::kPing, id);
        if (link->client.Send(ping)) pings.emplace_back(link.get(), id);
    }
    for (auto& [link, id] : pings)
        if (!m_changed.wait_until(g, deadline, [&, l = link, i = id] {
                return !l->alive || !l->subscribed || l->pingAnswered >= i;
            }))
            return false;
    // The ping replies show only that the notices were read and queued; this waits until the sinks
    // have been called too.
    return m_changed.wait_until(g, deadline, [&] { return m_quit || (m_queue.empty() && m_delivering == 0); });
}

} // namespace mapicore

// Test hook: waits until every notification the store sent to this process
// before the call has reached its advise sinks. S_OK, or MAPI_E_TIMEOUT.
extern "C" HRESULT WINAPI MAPITestFlushNotifications(DWORD timeoutMs)
{
    // The registry's lock is not held while waiting: a sink may end its session meanwhile.
    std::vector<std::shared_ptr<mapicore::Notifier>> all;
    {
        std::lock_guard<std::mutex> g(mapicore::g_allLock);
        for (auto& [raw, weak] : mapicore::g_all)
            if (auto n = weak.lock()) all.push_back(std::move(n));
    }
    // Each notifier gets the full timeout in turn: with three sessions and 1000 ms the call may
    // take up to about three seconds.
    for (auto& n : all)
        if (!n->Flush(timeoutMs)) return MAPI_E_TIMEOUT;
    return S_OK;
}
