// Torscan32.dll: the engine stand-in. Scans through the ClamAV daemon clamd
// on a loopback port (INSTREAM), one daemon for every process of the machine;
// initialising from a DAT folder makes the daemon serve exactly the databases
// those DAT files carry. Thread-safe: any number of scans at a time.
//
// Divided into: where the daemon is; talking to it; the sessions scans run
// on; the databases it serves; the entry points.
#include <winsock2.h>
#include <ws2tcpip.h>
#include "DatFile.h"
#include "RtfText.h"
#include "Torscan32.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

// ---- Where the daemon is ---------------------------------------------------

constexpr const char kEngineVersion[] = "4.3.20";
constexpr const char kSettingsKey[] = TORSCAN_SETTINGS_KEY;
constexpr const char kMarkerDb[] = "cvxdatset.ndb";
constexpr const char kMarkerPrefix[] = "CVXDATSET-";
constexpr DWORD kReloadWaitMs = 30000;
constexpr std::size_t kPieceSize = 256 * 1024;  // bytes read from the caller at a time

std::string Setting(const char* envName, const char* valueName)
{
    char buf[MAX_PATH];
    DWORD n = GetEnvironmentVariableA(envName, buf, sizeof buf);
    if (n > 0 && n < sizeof buf)
        return std::string(buf, n);
    HKEY key;
    std::string out;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        DWORD type = 0, size = sizeof buf - 1;
        if (RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS &&
            type == REG_SZ) {
            buf[size] = 0;
            out = buf;
        }
        RegCloseKey(key);
    }
    return out;
}

struct DaemonPlace {
    std::string host, port, dbFolder;
};

std::optional<DaemonPlace> FindDaemon()
{
    std::string addr = Setting(TORSCAN_DAEMON_ENV, TORSCAN_DAEMON_VALUE);
    std::string db = Setting(TORSCAN_DATABASE_ENV, TORSCAN_DATABASE_VALUE);
    std::size_t colon = addr.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == addr.size() || db.empty())
        return std::nullopt;
    if (db.back() != '\\')
        db += '\\';
    return DaemonPlace{addr.substr(0, colon), addr.substr(colon + 1), db};
}

// ---- Talking to the daemon -------------------------------------------------

// Winsock is started once per load of the DLL and never cleaned up: a
// cleanup racing another thread's connection would close its socket.
bool StartWinsock()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        WSADATA wsa;
        ok = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
    });
    return ok;
}

// A reply is waited for kReplyWaitMs at a time, so the caller is told every
// kReplyWaitMs while the daemon works.
constexpr DWORD kReplyWaitMs = 200;

class Connection {
public:
    Connection() : started_(StartWinsock()) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { Close(); }

    void Close()
    {
        if (s_ != INVALID_SOCKET)
            closesocket(s_);
        s_ = INVALID_SOCKET;
        if (event_)
            CloseHandle(event_);
        event_ = nullptr;
    }

    // Nagle's algorithm off: a session writes a whole request and then waits
    // for its reply, which would otherwise stall on delayed acknowledgements.
    bool Open(const DaemonPlace& place)
    {
        Close();
        if (!started_)
            return false;
        addrinfo hints{}, *res = nullptr;
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        if (getaddrinfo(place.host.c_str(), place.port.c_str(), &hints, &res) != 0 || !res)
            return false;
        s_ = socket(res->ai_family, res->ai_socktype, res->ai_protocol);
        event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        bool ok = s_ != INVALID_SOCKET && event_ && connect(s_, res->ai_addr, static_cast<int>(res->ai_addrlen)) == 0;
        freeaddrinfo(res);
        if (ok) {
            BOOL on = TRUE;
            setsockopt(s_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        }
        if (!ok)
            Close();
        return ok;
    }

    bool IsOpen() const { return s_ != INVALID_SOCKET; }

    // Overlapped writes waited for as the replies are (below): a daemon that
    // stops reading holds the caller only as long as tick() answers true.
    template <class Tick>
    bool Send(const void* data, std::size_t len, Tick tick)
    {
        const char* p = static_cast<const char*>(data);
        while (len > 0) {
            WSAOVERLAPPED ov{};
            ov.hEvent = event_;
            WSABUF piece{static_cast<ULONG>(len > (1u << 20) ? (1u << 20) : len), const_cast<char*>(p)};
            DWORD put = 0;
            bool gaveUp = false;
            int n = WSASend(s_, &piece, 1, &put, 0, &ov, nullptr) == 0 ? static_cast<int>(put)
                    : WSAGetLastError() == WSA_IO_PENDING                ? Complete(ov, tick, gaveUp)
                                                                         : -1;
            if (n <= 0)
                return false;
            p += n;
            len -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // The reply up to its NUL. tick() is called every kReplyWaitMs while
    // waiting; it answers false to give up. A reply cut off by the end of
    // the connection is given as far as it came.
    template <class Tick>
    std::optional<std::string> Reply(Tick tick)
    {
        std::string out;
        for (;;) {
            char buf[512];
            bool gaveUp = false;
            const int n = Receive(buf, sizeof buf, tick, gaveUp);
            if (gaveUp)
                return std::nullopt;
            if (n <= 0)
                return out.empty() ? std::nullopt : std::optional<std::string>(out);
            out.append(buf, static_cast<std::size_t>(n));
            std::size_t nul = out.find('\0');
            if (nul != std::string::npos) {
                out.resize(nul);
                return out;
            }
            if (out.size() > 4096)
                return std::nullopt;
        }
    }

private:
    // One overlapped receive, waited for kReplyWaitMs at a time: the bytes
    // it got, 0 at the end of the stream, -1 on an error or when tick() gave
    // up (gaveUp; the receive is cancelled and waited for). Never a receive
    // timeout (which leaves a socket in no defined state), nor a select()
    // before each read (under Wine a round trip of its own that cost more
    // than the read), so a reply long in coming leaves the session fit for
    // the next.
    template <class Tick>
    int Receive(char* buf, int len, Tick tick, bool& gaveUp)
    {
        WSAOVERLAPPED ov{};
        ov.hEvent = event_;
        WSABUF piece{static_cast<ULONG>(len), buf};
        DWORD got = 0, flags = 0;
        if (WSARecv(s_, &piece, 1, &got, &flags, &ov, nullptr) == 0)
            return static_cast<int>(got);
        if (WSAGetLastError() != WSA_IO_PENDING)
            return -1;
        return Complete(ov, tick, gaveUp);
    }

    // Waits for a pending operation kReplyWaitMs at a time: the bytes it
    // moved, or -1 on an error or when tick() gave up (gaveUp; the
    // operation is cancelled and waited for).
    template <class Tick>
    int Complete(WSAOVERLAPPED& ov, Tick tick, bool& gaveUp)
    {
        DWORD got = 0, flags = 0;
        for (;;) {
            const DWORD w = WaitForSingleObject(event_, kReplyWaitMs);
            if (w == WAIT_OBJECT_0) {
                if (WSAGetOverlappedResult(s_, &ov, &got, FALSE, &flags))
                    return static_cast<int>(got);
                if (WSAGetLastError() == WSA_IO_INCOMPLETE)
                    continue;  // the signal of an operation that had completed at once
                return -1;
            }
            if (w != WAIT_TIMEOUT || !tick()) {
                CancelIo(reinterpret_cast<HANDLE>(s_));  // this thread's operation
                WSAGetOverlappedResult(s_, &ov, &got, TRUE, &flags);
                gaveUp = true;
                return -1;
            }
        }
    }

    bool started_ = false;
    SOCKET s_ = INVALID_SOCKET;
    HANDLE event_ = nullptr;  // auto-reset, the receives' completion
};

void AppendChunkLength(std::string& out, uint32_t len)
{
    const char be[4] = {char(len >> 24), char(len >> 16), char(len >> 8), char(len)};
    out.append(be, 4);
}

// One command on a connection of its own, for the rare commands (PING,
// RELOAD, the set's marker), each given kCommandWaitMs to be written and
// answered: a daemon that takes the connection and never answers gives no
// reply rather than holding the caller.
constexpr DWORD kCommandWaitMs = 30000;

std::optional<std::string> Exchange(const DaemonPlace& place, const std::string& request)
{
    const DWORD start = GetTickCount();
    auto inTime = [start] { return GetTickCount() - start < kCommandWaitMs; };
    Connection c;
    if (!c.Open(place) || !c.Send(request.data(), request.size(), inTime))
        return std::nullopt;
    return c.Reply(inTime);
}

std::optional<std::string> Command(const DaemonPlace& place, const char* command)
{
    return Exchange(place, std::string(command, std::strlen(command) + 1));
}

std::optional<torscan::ClamdVerdict> ScanBytes(const DaemonPlace& place, const void* data, uint32_t len)
{
    std::string request("zINSTREAM", 10);
    AppendChunkLength(request, len);
    request.append(static_cast<const char*>(data), len);
    AppendChunkLength(request, 0);
    auto reply = Exchange(place, request);
    if (!reply)
        return std::nullopt;
    return torscan::ParseClamdReply(*reply);
}

// ---- Sessions for scans ----------------------------------------------------

// A scan runs on a session of the daemon's (IDSESSION: one connection, one
// command after another), taken from the pool of idle sessions or opened
// for it, and given back once its reply was read whole; so every thread
// that scans keeps one session and pays for a connection once. A session
// idle longer than kSessionIdleMs is closed rather than reused: the daemon
// ends idle sessions itself (IdleTimeout, 30 s by default).
constexpr DWORD kSessionIdleMs = 10000;

struct Session {
    std::string where;  // host:port
    Connection c;
    DWORD lastUse = 0;
    bool fresh = true;      // IDSESSION not sent yet
    unsigned requests = 0;  // sent on it so far
    // Where the object's pieces are read to, made once per session: under
    // Wine a block this size made and freed for each scan cost about 1 ms.
    std::vector<char> piece = std::vector<char>(kPieceSize);
};

class SessionPool {
public:
    ~SessionPool()
    {
        for (Session* s : idle_)
            delete s;
    }

    std::unique_ptr<Session> Take(const DaemonPlace& place)
    {
        const std::string where = place.host + ":" + place.port;
        const DWORD now = GetTickCount();
        std::vector<Session*> stale;
        std::unique_ptr<Session> found;
        {
            std::lock_guard<std::mutex> l(lock_);
            for (std::size_t i = idle_.size(); i-- > 0;) {
                Session* s = idle_[i];
                if (now - s->lastUse > kSessionIdleMs) {
                    stale.push_back(s);
                    idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
                } else if (!found && s->where == where) {
                    found.reset(s);
                    idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
        }
        for (Session* s : stale)
            delete s;
        if (found)
            return found;
        auto s = std::make_unique<Session>();
        s->where = where;
        if (!s->c.Open(place))
            return nullptr;
        return s;
    }

    void Give(std::unique_ptr<Session> s)
    {
        s->lastUse = GetTickCount();
        std::lock_guard<std::mutex> l(lock_);
        idle_.push_back(s.release());
    }

private:
    std::mutex lock_;
    std::vector<Session*> idle_;
};

SessionPool g_sessions;

// A reply in a session carries its request's number first ("1: stream:
// OK"); one with another number, or none, answers no request of ours.
std::optional<std::string> ReplyTo(unsigned request, const std::string& reply)
{
    const std::string number = std::to_string(request) + ": ";
    if (reply.compare(0, number.size(), number) != 0)
        return std::nullopt;
    return reply.substr(number.size());
}

// ---- The databases the daemon serves ---------------------------------------

std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string& path)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::vector<uint8_t> out;
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(h, &size) && size.QuadPart < (256ll << 20);
    if (ok) {
        out.resize(static_cast<std::size_t>(size.QuadPart));
        DWORD got = 0;
        ok = out.empty() || (ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr) && got == out.size());
    }
    CloseHandle(h);
    return ok ? std::optional(std::move(out)) : std::nullopt;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::string tmp = path + ".new";
    HANDLE h = CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0;
    bool ok = bytes.empty() || (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
                                put == bytes.size());
    ok = FlushFileBuffers(h) && ok;
    CloseHandle(h);
    if (ok)
        ok = MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    if (!ok)
        DeleteFileA(tmp.c_str());
    return ok;
}

std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

struct DatSet {
    uint32_t version = 0;
    std::map<std::string, std::vector<uint8_t>> databases;  // file name -> content
    std::string marker;                                     // the set's marker text
};

// The DAT folder's databases; Scan.dat is required, the others optional.
std::optional<DatSet> LoadDats(const std::string& folder, std::string* error)
{
    static const char* const kDats[] = {"Scan.dat", "Clean.dat", "Names.dat", "Extra.dat"};
    DatSet set;
    uint64_t hash = 1469598103934665603ull;
    for (const char* name : kDats) {
        auto bytes = ReadFileBytes(folder + name);
        if (!bytes) {
            if (name == kDats[0]) {
                *error = folder + name + ": cannot be read";
                return std::nullopt;
            }
            continue;
        }
        std::string why;
        auto dat = torscan::ParseDat(*bytes, &why);
        if (!dat) {
            *error = std::string(name) + ": " + why;
            return std::nullopt;
        }
        if (name == kDats[0])
            set.version = dat->version;
        if (dat->dbType.empty())
            continue;
        std::string stem(name, static_cast<std::size_t>(std::strchr(name, '.') - name));
        std::string file = Lower(stem) + "." + dat->dbType;
        hash = torscan::Fnv1a(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(file.data()), file.size()), hash);
        hash = torscan::Fnv1a(dat->payload, hash);
        set.databases[file].assign(dat->payload.begin(), dat->payload.end());
    }
    char id[32];
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(hash));
    set.marker = std::string(kMarkerPrefix) + id;
    std::string hex;
    for (unsigned char c : set.marker) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    std::string sig = "Cvx.DatSet." + std::string(id) + ":0:*:" + hex + "\n";
    set.databases[kMarkerDb].assign(sig.begin(), sig.end());
    return set;
}

bool IsMarkerName(const std::string& name)
{
    return name.rfind("Cvx.DatSet.", 0) == 0;
}

// Does the daemon serve this set now?
bool Serves(const DaemonPlace& place, const DatSet& set)
{
    auto v = ScanBytes(place, set.marker.data(), static_cast<uint32_t>(set.marker.size()));
    return v && v->kind == torscan::ClamdVerdict::Found && v->name == "Cvx.DatSet." + set.marker.substr(10);
}

// Makes the daemon's database folder hold exactly the set, reloads the daemon
// when anything changed, and waits until it serves the set. Serialised over
// the machine, so two processes never write the folder at once.
bool Publish(const DaemonPlace& place, const DatSet& set, std::string* error)
{
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Torscan32DatabaseSync");
    if (mutex)
        WaitForSingleObject(mutex, INFINITE);
    bool changed = false, ok = true;
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA((place.dbFolder + "*").c_str(), &fd);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                continue;
            if (!set.databases.count(Lower(fd.cFileName))) {
                DeleteFileA((place.dbFolder + fd.cFileName).c_str());
                changed = true;
            }
        } while (FindNextFileA(find, &fd));
        FindClose(find);
    }
    for (const auto& [file, content] : set.databases) {
        auto now = ReadFileBytes(place.dbFolder + file);
        if (now && *now == content)
            continue;
        if (!WriteFileBytes(place.dbFolder + file, content)) {
            *error = "cannot write " + place.dbFolder + file;
            ok = false;
            break;
        }
        changed = true;
    }
    if (ok && !changed && !Serves(place, set))
        changed = true;  // written by someone whose reload never finished
    if (ok && changed) {
        auto r = Command(place, "zRELOAD");
        if (!r || *r != "RELOADING") {
            *error = "the daemon refused to reload";
            ok = false;
        }
        DWORD start = GetTickCount();
        while (ok && !Serves(place, set)) {
            if (GetTickCount() - start > kReloadWaitMs) {
                *error = "the daemon did not load the databases";
                ok = false;
                break;
            }
            Sleep(20);
        }
    }
    if (mutex) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
    return ok;
}

// ---- Engines and their entry points ----------------------------------------

struct Engine {
    DaemonPlace place;
    uint32_t datVersion = 0;
};

std::mutex g_lock;
std::map<DWORD, Engine> g_engines;
DWORD g_nextHandle = 1;

std::optional<Engine> FindEngine(DWORD handle)
{
    std::lock_guard<std::mutex> l(g_lock);
    auto it = g_engines.find(handle);
    if (it == g_engines.end())
        return std::nullopt;
    return it->second;
}

struct Options {
    AVCALLBACK callback = nullptr;
    void* user = nullptr;
    const AVTagEntry* path = nullptr;
    AVEolBlock* eol = nullptr;
    void* object = nullptr;
    bool valid = false;
};

Options ReadTags(const AVTagList* tags)
{
    Options o;
    if (!tags || tags->cbSize != sizeof(AVTagList) || (tags->wCount && !tags->pEntries))
        return o;
    for (WORD i = 0; i < tags->wCount; ++i) {
        const AVTagEntry& e = tags->pEntries[i];
        if (e.cbSize != sizeof(AVTagEntry))
            return o;
        switch (e.wTag) {
        case AVT_CALLBACK: o.callback = reinterpret_cast<AVCALLBACK>(e.data); break;
        case AVT_USERDATA: o.user = reinterpret_cast<void*>(e.data); break;
        case AVT_ENGINEPATH: o.path = &e; break;
        case AVT_EOLBLOCK:
            if (e.dwLength >= sizeof(AVEolBlock) && e.data)
                o.eol = reinterpret_cast<AVEolBlock*>(e.data);
            break;
        case AVT_VIRTUALOBJECT: o.object = reinterpret_cast<void*>(e.data); break;
        default: break;  // options the daemon decides by its own configuration
        }
    }
    o.valid = true;
    return o;
}

DWORD Tell(const Options& o, WORD message, WORD word, DWORD_PTR value)
{
    return o.callback ? o.callback(o.user, message, word, value) : 0;
}

DWORD_PTR Request(const Options& o, WORD type, DWORD_PTR arg = 0, DWORD_PTR arg2 = 0)
{
    AVObjectRequest r{};
    r.wType = type;
    r.pObject = o.object;
    r.arg = arg;
    r.arg2 = arg2;
    Tell(o, AVM_VIRTUALOBJECT, 0, reinterpret_cast<DWORD_PTR>(&r));
    return r.arg;
}

void PutDword(BYTE* block, DWORD offset, DWORD value)
{
    std::memcpy(block + offset, &value, 4);
}

// One INSTREAM scan on a session. The command goes out with the first
// piece and the stream's end with the last, each piece in one write: a body
// that fits one piece costs one write and one read.
class StreamScan {
public:
    // tick() is asked every kReplyWaitMs while a write or the reply waits
    // on the daemon; false gives up.
    StreamScan(Session& s, std::function<bool()> tick) : s_(s), tick_(std::move(tick))
    {
        if (s_.fresh)
            out_.assign("zIDSESSION", 11);
        out_.append("zINSTREAM", 10);
    }
    bool Sending() const { return sending_; }
    // Queues a piece; the one queued before it is written now.
    void Send(const void* data, uint32_t len)
    {
        if (sending_ && pieces_++ > 0)
            Flush();
        if (sending_) {
            AppendChunkLength(out_, len);
            out_.append(static_cast<const char*>(data), len);
        }
    }
    // The reply; nullopt when the daemon gave none or tick() gave up. The
    // daemon may end a stream early (its stream limit) and still reply.
    std::optional<std::string> Answer()
    {
        if (sending_) {
            AppendChunkLength(out_, 0);
            Flush();
        }
        s_.fresh = false;
        auto reply = s_.c.Reply(tick_);
        if (reply)
            reply = ReplyTo(++s_.requests, *reply);
        sentWhole_ = sending_;
        return reply;
    }
    // The session may serve the next scan: everything was sent and the
    // reply came whole and says no error.
    bool Reusable(const std::optional<std::string>& reply) const
    {
        return sentWhole_ && reply &&
               torscan::ParseClamdReply(*reply).kind != torscan::ClamdVerdict::Error;
    }

private:
    void Flush()
    {
        sending_ = s_.c.Send(out_.data(), out_.size(), tick_);
        out_.clear();
    }

    Session& s_;
    std::function<bool()> tick_;
    std::string out_;
    bool sending_ = true, sentWhole_ = false;
    int pieces_ = 0;
};

// What one scan's reply says of the object.
struct Verdict {
    enum Kind { Clean, Infected, Encrypted, Unscanned } kind = Unscanned;
    DWORD status = AVS_SCANFAILED;
    std::string name;     // Infected: the signature
    std::string failure;  // Unscanned through a failure of the daemon: its text
    bool answered = true; // the daemon replied
};

Verdict Judge(const std::optional<std::string>& reply)
{
    if (!reply)
        return {Verdict::Unscanned, AVS_SCANFAILED, {}, {}, false};
    torscan::ClamdVerdict v = torscan::ParseClamdReply(*reply);
    if (v.kind == torscan::ClamdVerdict::Error)
        return {Verdict::Unscanned, AVS_SCANFAILED, {}, v.name.empty() ? *reply : v.name};
    if (v.kind == torscan::ClamdVerdict::Clean || IsMarkerName(v.name))
        return {Verdict::Clean, AVS_OK, {}, {}};
    if (torscan::IsEncryptedDetection(v.name))
        return {Verdict::Encrypted, AVS_OK, {}, {}};
    // Past the daemon's size, scan-size or recursion limits: not scanned
    // whole, so never clean.
    if (torscan::IsLimitsDetection(v.name))
        return {Verdict::Unscanned, AVS_OK, {}, {}};
    return {Verdict::Infected, AVS_OK, v.name, {}};
}

} // namespace

extern "C" WORD WINAPI AVInitialise(AVTagList* tags, BYTE* initBlock)
{
    Options o = ReadTags(tags);
    WORD blockSize = 0;
    if (initBlock)
        std::memcpy(&blockSize, initBlock, 2);
    if (!o.valid || !initBlock || blockSize < AV_INITBLOCK_SIZE || !o.path || !o.path->data ||
        o.path->dwLength >= MAX_PATH) {
        Tell(o, AVM_BADPARAMETER, AVT_ENGINEPATH, 0);
        return AVS_BADPARAMETER;
    }
    std::string folder(reinterpret_cast<const char*>(o.path->data), o.path->dwLength);
    folder.resize(std::strlen(folder.c_str()));
    if (!folder.empty() && folder.back() != '\\')
        folder += '\\';
    auto fail = [&](WORD status, const std::string& text) {
        Tell(o, AVM_COMPONENTFAILURE, 0, reinterpret_cast<DWORD_PTR>(text.c_str()));
        return status;
    };
    std::string error;
    auto set = LoadDats(folder, &error);
    if (!set)
        return fail(AVS_NODATS, error);
    auto place = FindDaemon();
    if (!place)
        return fail(AVS_NOENGINE, "no scanning daemon configured");
    auto pong = Command(*place, "zPING");
    if (!pong || *pong != "PONG")
        return fail(AVS_NOENGINE, "scanning daemon not reachable at " + place->host + ":" + place->port + " (" +
                                      std::to_string(WSAGetLastError()) + ")");
    if (!Publish(*place, *set, &error))
        return fail(AVS_NOENGINE, error);

    DWORD handle;
    {
        std::lock_guard<std::mutex> l(g_lock);
        handle = g_nextHandle++;
        g_engines[handle] = Engine{*place, set->version};
    }
    PutDword(initBlock, AV_INITBLOCK_HANDLE, handle);
    PutDword(initBlock, AV_INITBLOCK_DATVERSION, set->version);
    std::memcpy(initBlock + AV_INITBLOCK_ENGINEVERSION, kEngineVersion, sizeof kEngineVersion);
    return AVS_OK;
}

extern "C" DWORD WINAPI AVClose(DWORD engine)
{
    std::lock_guard<std::mutex> l(g_lock);
    return g_engines.erase(engine) ? AVS_OK : AVS_BADHANDLE;
}

extern "C" DWORD WINAPI AVScanObject(DWORD handle, AVTagList* tags, BYTE* result)
{
    auto engine = FindEngine(handle);
    if (!engine)
        return AVS_BADHANDLE;
    Options o = ReadTags(tags);
    WORD resultSize = 0;
    if (result)
        std::memcpy(&resultSize, result, 2);
    if (!o.valid || !o.object || !result || resultSize < AV_RESULT_SIZE) {
        Tell(o, AVM_BADPARAMETER, AVT_VIRTUALOBJECT, 0);
        return AVS_BADPARAMETER;
    }

    Tell(o, AVM_OBJECTSTART, 0, 0);
    auto end = [&](DWORD status) {
        Tell(o, AVM_OBJECTEND, 0, 0);
        return status;
    };
    // Stopped by the caller's answer (its time-out, also while the daemon
    // does not answer): the object was not scanned.
    auto stopped = [&] {
        Tell(o, AVM_OBJECTNOTSCANNED, 0, AVR_DENIED);
        return end(AVS_ABORTED);
    };
    if (Request(o, AVO_OPENREAD) == 0) {
        Tell(o, AVM_OBJECTNOTSCANNED, 0, AVR_ERROR);
        return end(AVS_OBJECTERROR);
    }

    bool aborted = false;
    auto goOn = [&](WORD message) {
        aborted = aborted || Tell(o, message, 0, 0) == 1;
        return !aborted;
    };
    auto stillScanning = [&] { return goOn(AVM_STILLSCANNING); };
    // The object's bytes, and its text when it is an RTF document. A
    // session that breaks before its reply is opened again once, with the
    // object read again from its start; a scan that still gets no reply is
    // not scanned.
    std::optional<torscan::RtfTextReader> rtf;
    std::optional<std::string> reply;
    std::unique_ptr<Session> session;
    bool whole = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0 && Request(o, AVO_OPENREAD) == 0)
            break;
        rtf.emplace();
        whole = false;
        session = g_sessions.Take(engine->place);
        std::optional<StreamScan> bytes;
        if (session)
            bytes.emplace(*session, stillScanning);
        while (bytes && bytes->Sending()) {
            std::vector<char>& buf = session->piece;
            DWORD_PTR n = Request(o, AVO_READ, buf.size(), reinterpret_cast<DWORD_PTR>(buf.data()));
            if (n == 0 || n > buf.size()) {
                whole = n == 0;
                break;
            }
            bytes->Send(buf.data(), static_cast<uint32_t>(n));
            rtf->Feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf.data()), n));
            if (!goOn(AVM_CONTINUE))
                break;
        }
        Request(o, AVO_CLOSE);
        if (aborted)
            return stopped();
        if (bytes)
            reply = bytes->Answer();
        if (aborted)
            return stopped();
        if (bytes && !bytes->Reusable(reply))
            session.reset();
        if (reply)
            break;
    }
    Verdict v = Judge(reply);
    if (!whole && v.kind == Verdict::Clean)
        v = Verdict{Verdict::Unscanned, AVS_SCANFAILED, {}, "the object was not sent whole"};
    // A body the store keeps as RTF carries its text in escapes and control
    // words: the text is scanned too, as a reader shows it.
    if ((v.kind == Verdict::Clean || v.kind == Verdict::Encrypted) && rtf->IsRtf() && !rtf->Text().empty()) {
        const std::string& text = rtf->Text();
        std::optional<std::string> textReply;
        for (int attempt = 0; attempt < 2 && !textReply && !aborted; ++attempt) {
            if (!session)
                session = g_sessions.Take(engine->place);
            if (!session)
                continue;
            StreamScan scan(*session, stillScanning);
            for (std::size_t at = 0; at < text.size() && scan.Sending() && goOn(AVM_CONTINUE); at += kPieceSize)
                scan.Send(text.data() + at, static_cast<uint32_t>(std::min(kPieceSize, text.size() - at)));
            if (aborted)
                return stopped();
            textReply = scan.Answer();
            if (!scan.Reusable(textReply))
                session.reset();
        }
        if (aborted)
            return stopped();
        Verdict t = Judge(textReply);
        if (t.kind == Verdict::Infected || t.kind == Verdict::Unscanned)
            v = t;
    }
    if (session)
        g_sessions.Give(std::move(session));

    if (v.answered)
        PutDword(result, AV_RESULT_TESTED, 1);
    switch (v.kind) {
    case Verdict::Clean:
        break;
    case Verdict::Encrypted:
        Tell(o, AVM_OBJECTNOTSCANNED, 0, AVR_ENCRYPTED);
        break;
    case Verdict::Unscanned:
        // Counts as denied, so the caller blocks it instead of passing it.
        if (!v.failure.empty()) {
            std::string text = "scan failed: " + v.failure;
            Tell(o, AVM_COMPONENTFAILURE, 0, reinterpret_cast<DWORD_PTR>(text.c_str()));
        }
        Tell(o, AVM_OBJECTNOTSCANNED, 0, AVR_DENIED);
        break;
    case Verdict::Infected: {
        AVFoundRecord found{};
        found.cbSize = sizeof found;
        found.wKind = AVK_VIRUS;
        std::snprintf(found.szName, sizeof found.szName, "%s", v.name.c_str());
        Tell(o, AVM_OBJECTFOUND, 0, reinterpret_cast<DWORD_PTR>(&found));
        PutDword(result, AV_RESULT_INFECTED, 1);
        break;
    }
    }
    return end(v.status);
}
