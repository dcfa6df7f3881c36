// Torscan32.dll loaded by path and driven as the body-scan DLL drives it,
// against a scanning daemon of this test's own (tools/clamd).
#include <winsock2.h>
#include "DatFile.h"
#include "OutsideTestKit.h"
#include "TestKit.h"
#include "Torscan32.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A password-protected zip ("figures.txt", password "secret").
const unsigned char kEncryptedZip[] = {
0x50, 0x4b, 0x03, 0x04, 0x0a, 0x00, 0x09, 0x00, 0x00, 0x00, 0x03, 0xb5, 0x90, 0x5d, 0xe6, 0x88,
0x41, 0x55, 0x1e, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x0b, 0x00, 0x1c, 0x00, 0x66, 0x69,
0x67, 0x75, 0x72, 0x65, 0x73, 0x2e, 0x74, 0x78, 0x74, 0x55, 0x54, 0x09, 0x00, 0x03, 0x45, 0x13,
0x23, 0x6b, 0x45, 0x13, 0x23, 0x6b, 0x75, 0x78, 0x0b, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00,
0x04, 0x00, 0x00, 0x00, 0x00, 0xbd, 0x59, 0xdf, 0xd2, 0x4b, 0xa9, 0x91, 0x00, 0x76, 0xd7, 0x47,
0x1a, 0x0d, 0xbe, 0x51, 0x06, 0x58, 0x19, 0xd4, 0x5f, 0x17, 0x0d, 0x5b, 0x97, 0xa8, 0xfd, 0xa9,
0xb5, 0xf9, 0x4f, 0x50, 0x4b, 0x07, 0x08, 0xe6, 0x88, 0x41, 0x55, 0x1e, 0x00, 0x00, 0x00, 0x12,
0x00, 0x00, 0x00, 0x50, 0x4b, 0x01, 0x02, 0x1e, 0x03, 0x0a, 0x00, 0x09, 0x00, 0x00, 0x00, 0x03,
0xb5, 0x90, 0x5d, 0xe6, 0x88, 0x41, 0x55, 0x1e, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x0b,
0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xa4, 0x81, 0x00, 0x00, 0x00,
0x00, 0x66, 0x69, 0x67, 0x75, 0x72, 0x65, 0x73, 0x2e, 0x74, 0x78, 0x74, 0x55, 0x54, 0x05, 0x00,
0x03, 0x45, 0x13, 0x23, 0x6b, 0x75, 0x78, 0x0b, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0x04,
0x00, 0x00, 0x00, 0x00, 0x50, 0x4b, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
0x51, 0x00, 0x00, 0x00, 0x73, 0x00, 0x00, 0x00, 0x00, 0x00
};

using outsidetest::Eicar;
using outsidetest::TextTestSignature;

// A plain-text body as the store keeps it: RTF converted from the text, its
// backslashes and braces escaped, each line ended by "\par".
std::string StoreRtf(const std::string& escapedText)
{
    return "{\\rtf1\\ansi\\ansicpg1252\\fromtext \\deff0{\\fonttbl\r\n{\\f0\\fswiss Arial;}}\r\n"
           "\\uc1\\pard\\plain\\f0\\fs20 " +
           escapedText + "\r\n\\par }";
}

std::string NewFolder(const char* name)
{
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    std::string dir = std::string(tmp) + name + "\\";
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A DAT folder with the build's DAT set, and optionally an Extra.dat.
std::string DatFolder(const char* name, const std::string& extraNdb = {})
{
    std::string dir = NewFolder(name);
    for (const char* dat : {"Scan.dat", "Clean.dat", "Names.dat"})
        EXPECT_TRUE(CopyFileA((outsidetest::BinDir() + dat).c_str(), (dir + dat).c_str(), FALSE)) << dat;
    DeleteFileA((dir + "Extra.dat").c_str());
    if (!extraNdb.empty())
        WriteBytes(dir + "Extra.dat",
                   torscan::BuildDat(4101, "ndb", std::span<const uint8_t>(
                                                      reinterpret_cast<const uint8_t*>(extraNdb.data()), extraNdb.size())));
    return dir;
}

// What the engine told the callback during one call, and the object it reads.
struct Caller {
    std::vector<uint8_t> object;
    size_t pos = 0;
    bool opened = false, closed = false;
    std::vector<WORD> messages;
    std::vector<std::string> found;
    std::vector<DWORD> notScanned;
    std::vector<std::string> failures;
    DWORD stopAt = 0;  // answer 1 to this message
    DWORD timeoutMs = 0;  // answer 1 to the wait messages this long after the object's start, as the caller's time-out
    DWORD start = 0;
    size_t piece = 0;  // reads give at most this many bytes (0: as many as asked)
    int reads = 0;
    int hookAtRead = 0;  // the read of this number (from 1) first calls hook
    void (*hook)() = nullptr;

    static DWORD WINAPI Callback(void* user, WORD message, WORD word, DWORD_PTR value)
    {
        return static_cast<Caller*>(user)->On(message, word, value);
    }

    DWORD On(WORD message, WORD, DWORD_PTR value)
    {
        messages.push_back(message);
        if (message == AVM_OBJECTSTART)
            start = GetTickCount();
        if (timeoutMs && (message == AVM_CONTINUE || message == AVM_STILLSCANNING) && GetTickCount() - start > timeoutMs)
            return 1;
        if (message == AVM_COMPONENTFAILURE)
            failures.push_back(reinterpret_cast<const char*>(value));
        if (message == AVM_OBJECTFOUND)
            found.push_back(reinterpret_cast<const AVFoundRecord*>(value)->szName);
        if (message == AVM_OBJECTNOTSCANNED)
            notScanned.push_back(static_cast<DWORD>(value));
        if (message == AVM_VIRTUALOBJECT) {
            auto* r = reinterpret_cast<AVObjectRequest*>(value);
            EXPECT_EQ(r->pObject, this);
            switch (r->wType) {
            case AVO_OPENREAD: opened = true; pos = 0; r->arg = 1; break;
            case AVO_SIZE: r->arg = object.size(); break;
            case AVO_READ: {
                if (++reads == hookAtRead && hook)
                    hook();
                size_t n = std::min<size_t>(piece ? std::min<size_t>(piece, r->arg) : r->arg, object.size() - pos);
                std::memcpy(reinterpret_cast<void*>(r->arg2), object.data() + pos, n);
                pos += n;
                r->arg = n;
                break;
            }
            case AVO_CLOSE: closed = true; break;
            default: break;
            }
        }
        return message == stopAt ? 1 : 0;
    }
};

class Torscan32 : public ::testing::Test {
protected:
    void SetUp() override
    {
        dll_ = LoadLibraryA((outsidetest::BinDir() + "Torscan32.dll").c_str());
        ASSERT_TRUE(dll_);
        init_ = reinterpret_cast<PFN_AVInitialise>(reinterpret_cast<void*>(GetProcAddress(dll_, "_AVInitialise")));
        scan_ = reinterpret_cast<PFN_AVScanObject>(reinterpret_cast<void*>(GetProcAddress(dll_, "_AVScanObject")));
        close_ = reinterpret_cast<PFN_AVClose>(reinterpret_cast<void*>(GetProcAddress(dll_, "_AVClose")));
        ASSERT_TRUE(init_ && scan_ && close_);
    }
    void TearDown() override
    {
        if (dll_)
            FreeLibrary(dll_);
    }

    // _AVInitialise with the body-scan DLL's four tags; the status.
    WORD Init(const std::string& folder, DWORD* handle, DWORD* datVersion = nullptr, std::string* version = nullptr)
    {
        Caller c;
        AVEolBlock eol{10, 10100, 0xFFFF, 0, 0};
        AVTagEntry e[4] = {
            {sizeof(AVTagEntry), AVT_USERDATA, 4, reinterpret_cast<DWORD_PTR>(&c)},
            {sizeof(AVTagEntry), AVT_CALLBACK, 4, reinterpret_cast<DWORD_PTR>(&Caller::Callback)},
            {sizeof(AVTagEntry), AVT_ENGINEPATH, static_cast<DWORD>(folder.size()),
             reinterpret_cast<DWORD_PTR>(folder.c_str())},
            {sizeof(AVTagEntry), AVT_EOLBLOCK, sizeof eol, reinterpret_cast<DWORD_PTR>(&eol)},
        };
        AVTagList list{sizeof(AVTagList), 4, e};
        std::vector<BYTE> block(AV_INITBLOCK_SIZE, 0);
        WORD size = AV_INITBLOCK_SIZE;
        std::memcpy(block.data(), &size, 2);
        WORD status = init_(&list, block.data());
        for (const auto& f : c.failures)
            std::printf("engine: %s\n", f.c_str());
        std::memcpy(handle, &block[AV_INITBLOCK_HANDLE], 4);
        if (datVersion)
            std::memcpy(datVersion, &block[AV_INITBLOCK_DATVERSION], 4);
        if (version)
            *version = reinterpret_cast<const char*>(&block[AV_INITBLOCK_ENGINEVERSION]);
        return status;
    }

    // Init with the engine pointed at another daemon place (a relay's); the
    // test's own place is put back afterwards.
    WORD InitAt(const std::string& place, const std::string& folder, DWORD* handle)
    {
        char saved[256] = {};
        GetEnvironmentVariableA("CVX_CLAMD", saved, sizeof saved);
        SetEnvironmentVariableA("CVX_CLAMD", place.c_str());
        const WORD status = Init(folder, handle);
        SetEnvironmentVariableA("CVX_CLAMD", saved);
        return status;
    }

    DWORD Scan(DWORD handle, Caller& c, std::vector<BYTE>* resultOut = nullptr)
    {
        AVTagEntry e[3] = {
            {sizeof(AVTagEntry), AVT_USERDATA, 4, reinterpret_cast<DWORD_PTR>(&c)},
            {sizeof(AVTagEntry), AVT_CALLBACK, 4, reinterpret_cast<DWORD_PTR>(&Caller::Callback)},
            {sizeof(AVTagEntry), AVT_VIRTUALOBJECT, 0, reinterpret_cast<DWORD_PTR>(&c)},
        };
        AVTagList list{sizeof(AVTagList), 3, e};
        std::vector<BYTE> result(AV_RESULT_SIZE, 0);
        WORD size = AV_RESULT_SIZE;
        std::memcpy(result.data(), &size, 2);
        DWORD status = scan_(handle, &list, result.data());
        if (resultOut)
            *resultOut = result;
        return status;
    }

    HMODULE dll_ = nullptr;
    PFN_AVInitialise init_ = nullptr;
    PFN_AVScanObject scan_ = nullptr;
    PFN_AVClose close_ = nullptr;
};

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// An object and what the engine must report of it.
struct ScanCase {
    const char* what;
    std::vector<uint8_t> object;
    std::vector<std::string> found;
    std::vector<DWORD> notScanned;
};

TEST_F(Torscan32, ScansThroughTheDaemonWithTheDatSignatures)
{
    DWORD handle = 0, datVersion = 0;
    std::string version;
    ASSERT_EQ(Init(DatFolder("dats-plain"), &handle, &datVersion, &version), AVS_OK);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(datVersion, 4100u);
    EXPECT_EQ(version, "4.3.20");

    const ScanCase cases[] = {
        {"clean", Bytes("Dear all, the minutes are attached.\r\n"), {}, {}},
        {"eicar", Bytes(Eicar()), {"EICAR-Test-File"}, {}},
        {"eicar inside a body", Bytes("{\\rtf1 see below\\par " + Eicar() + "}"), {"EICAR-Test-File"}, {}},
        {"text signature", Bytes(TextTestSignature()), {"Torscan-Text-Test"}, {}},
        // Found only in the text of the RTF: escapes, line ends, a group.
        {"eicar in a plain-text body",
         Bytes(StoreRtf("Look: X5O!P%@AP[4\\\\PZX54(P^)7CC)7\\}$EICAR-STANDARD-ANTIVIRUS-{\\b TEST}-FILE!$H+H*")),
         {"EICAR-Test-File"}, {}},
        {"text signature in a plain-text body",
         Bytes(StoreRtf("Dear all,\\par\r\nTORSCAN-TEXT-TEST \\{not a virus\\}\\par\r\nC:\\\\TORSCAN\\\\TEXT-TEST.TXT")),
         {"Torscan-Text-Test"}, {}},
        {"text signature in a body written with hex and unicode escapes",
         Bytes("{\\rtf1{\\*\\generator Writer;}\\uc1 TORSCAN\\'2dTEXT\\u45?TEST \\{not a virus\\}\\line "
               "C:\\\\TORSCAN\\\\TEXT-TEST.TXT}"),
         {"Torscan-Text-Test"}, {}},
        {"escaped text that is no signature", Bytes(StoreRtf("TORSCAN-TEXT-TEST \\{not a virus\\} C:\\\\TORSCAN")), {}, {}},
        {"encrypted zip", std::vector<uint8_t>(std::begin(kEncryptedZip), std::end(kEncryptedZip)), {}, {AVR_ENCRYPTED}},
        {"empty", {}, {}, {}},
        {"large clean", std::vector<uint8_t>(300000, 'a'), {}, {}},
    };
    for (const ScanCase& k : cases) {
        // Read as the body-scan DLL reads, and in small pieces that cut
        // through escapes and control words (larger ones for a large object).
        for (size_t piece : {size_t(0), k.object.size() > 4096 ? size_t(4099) : size_t(7)}) {
            SCOPED_TRACE(std::string(k.what) + (piece ? ", read in pieces" : ""));
            Caller c;
            c.object = k.object;
            c.piece = piece;
            std::vector<BYTE> result;
            EXPECT_EQ(Scan(handle, c, &result), AVS_OK);
            EXPECT_EQ(c.found, k.found);
            EXPECT_EQ(c.notScanned, k.notScanned);
            EXPECT_TRUE(c.opened && c.closed);
            EXPECT_EQ(c.pos, k.object.size());
            ASSERT_FALSE(c.messages.empty());
            EXPECT_EQ(c.messages.front(), AVM_OBJECTSTART);
            EXPECT_EQ(c.messages.back(), AVM_OBJECTEND);
            DWORD infected = 0;
            std::memcpy(&infected, &result[AV_RESULT_INFECTED], 4);
            EXPECT_EQ(infected, k.found.size());
        }
    }
    EXPECT_EQ(close_(handle), AVS_OK);
    Caller c;
    c.object = Bytes(Eicar());
    EXPECT_EQ(Scan(handle, c), AVS_BADHANDLE);
}

// A loopback relay to the test's daemon whose connections the test can cut,
// as a daemon does that ends its sessions; it counts the connections made.
class Relay {
public:
    Relay()
    {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        char place[64] = {};
        GetEnvironmentVariableA("CVX_CLAMD", place, sizeof place);
        const char* colon = std::strrchr(place, ':');
        daemonPort_ = colon ? static_cast<unsigned short>(std::atoi(colon + 1)) : 0;
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = Loopback(0);
        int len = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener_, 16) == 0 &&
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        accepter_ = std::thread([this] { Accept(); });
    }
    ~Relay()
    {
        // A connection of its own wakes the accepting thread, which then ends.
        stopping_ = true;
        SOCKET wake = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = Loopback(port_);
        connect(wake, reinterpret_cast<sockaddr*>(&a), sizeof a);
        accepter_.join();
        closesocket(wake);
        closesocket(listener_);
        Cut();
        for (std::thread& t : pumps_)
            t.join();
        for (SOCKET s : sockets_)
            closesocket(s);
        WSACleanup();
    }
    bool Ok() const { return daemonPort_ && port_; }
    std::string Place() const { return "127.0.0.1:" + std::to_string(port_); }
    int Connections()
    {
        std::lock_guard<std::mutex> l(lock_);
        return connections_;
    }
    // While held, nothing the daemon sends is passed on.
    void Hold(bool held) { held_ = held; }
    // While stalled, nothing is read or passed on either way.
    void Stall(bool stalled) { stalled_ = stalled; }
    // Every connection so far ends on both sides.
    void Cut()
    {
        std::lock_guard<std::mutex> l(lock_);
        for (SOCKET s : sockets_)
            shutdown(s, SD_BOTH);
    }

private:
    static sockaddr_in Loopback(unsigned short port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    void Accept()
    {
        for (;;) {
            SOCKET client = accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET || stopping_) {
                closesocket(client);
                return;
            }
            SOCKET daemon = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            sockaddr_in a = Loopback(daemonPort_);
            if (connect(daemon, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                closesocket(client);
                closesocket(daemon);
                continue;
            }
            std::lock_guard<std::mutex> l(lock_);
            ++connections_;
            sockets_.push_back(client);
            sockets_.push_back(daemon);
            pumps_.emplace_back([this, client, daemon] { Pump(client, daemon, false); });
            pumps_.emplace_back([this, client, daemon] { Pump(daemon, client, true); });
        }
    }
    // Looks at the stop flag between short waits: a shut-down socket does
    // not end a read under Wine.
    void Pump(SOCKET from, SOCKET to, bool fromDaemon)
    {
        char buf[65536];
        while (!stopping_) {
            if ((fromDaemon && held_) || stalled_) {
                Sleep(20);
                continue;
            }
            fd_set set;
            FD_ZERO(&set);
            FD_SET(from, &set);
            timeval tv{0, 50000};
            const int r = select(0, &set, nullptr, nullptr, &tv);
            if (r == 0)
                continue;
            const int n = r < 0 ? -1 : recv(from, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            for (int at = 0, k; at < n; at += k)
                if ((k = send(to, buf + at, n - at, 0)) <= 0)
                    return;
        }
        shutdown(to, SD_SEND);
    }

    unsigned short daemonPort_ = 0, port_ = 0;
    SOCKET listener_ = INVALID_SOCKET;
    std::atomic<bool> stopping_{false}, held_{false}, stalled_{false};
    std::thread accepter_;
    std::mutex lock_;
    std::vector<std::thread> pumps_;
    std::vector<SOCKET> sockets_;
    int connections_ = 0;
};

TEST_F(Torscan32, ScansReuseTheirSessionAndOpenItAgainOnceItIsCut)
{
    Relay relay;
    ASSERT_TRUE(relay.Ok()) << "run under tools/clamd";
    DWORD handle = 0;
    ASSERT_EQ(InitAt(relay.Place(), DatFolder("dats-relay"), &handle), AVS_OK);
    auto scanEicar = [&](const char* when) {
        SCOPED_TRACE(when);
        Caller c;
        c.object = Bytes(Eicar());
        EXPECT_EQ(Scan(handle, c), AVS_OK);
        EXPECT_EQ(c.found, std::vector<std::string>{"EICAR-Test-File"});
        EXPECT_TRUE(c.notScanned.empty());
    };
    scanEicar("first");
    const int connections = relay.Connections();
    scanEicar("on the same session");
    EXPECT_EQ(relay.Connections(), connections);
    relay.Cut();
    scanEicar("after the cut");
    EXPECT_EQ(relay.Connections(), connections + 1);
    close_(handle);
}

TEST_F(Torscan32, ServesExactlyTheSignaturesOfTheLastDatFolder)
{
    std::string probe = "CVX-EXTRA-SIGNATURE-PROBE";
    std::string hex;
    for (unsigned char ch : probe) {
        char b[3];
        snprintf(b, sizeof b, "%02x", ch);
        hex += b;
    }
    std::string plain = DatFolder("dats-a");
    std::string extra = DatFolder("dats-b", "Cvx-Extra-Probe:0:*:" + hex + "\n");
    auto found = [&](DWORD handle) {
        Caller c;
        c.object = Bytes("header " + probe + " trailer");
        EXPECT_EQ(Scan(handle, c), AVS_OK);
        return c.found;
    };
    DWORD a = 0, b = 0;
    ASSERT_EQ(Init(plain, &a), AVS_OK);
    EXPECT_TRUE(found(a).empty());
    ASSERT_EQ(Init(extra, &b), AVS_OK);
    EXPECT_EQ(found(b), std::vector<std::string>{"Cvx-Extra-Probe"});
    // Back to the plain set: the extra signature is gone again.
    DWORD c = 0;
    ASSERT_EQ(Init(plain, &c), AVS_OK);
    EXPECT_TRUE(found(c).empty());
    for (DWORD h : {a, b, c})
        close_(h);
}

TEST_F(Torscan32, InitialiseFailsWithoutDaemonOrDats)
{
    DWORD handle = 0;
    EXPECT_EQ(Init(NewFolder("dats-none"), &handle), AVS_NODATS);
    std::string bad = NewFolder("dats-bad");
    WriteBytes(bad + "Scan.dat", Bytes("not a DAT file at all, only some text that is long enough to be a header......"));
    EXPECT_EQ(Init(bad, &handle), AVS_NODATS);

    char saved[256] = {};
    GetEnvironmentVariableA("CVX_CLAMD", saved, sizeof saved);
    ASSERT_NE(saved[0], 0) << "run under tools/clamd";
    SetEnvironmentVariableA("CVX_CLAMD", "127.0.0.1:1");
    EXPECT_EQ(Init(DatFolder("dats-c"), &handle), AVS_NOENGINE);
    SetEnvironmentVariableA("CVX_CLAMD", saved);
    EXPECT_EQ(Init(DatFolder("dats-c"), &handle), AVS_OK);
    close_(handle);

    AVTagList empty{sizeof(AVTagList), 0, nullptr};
    std::vector<BYTE> block(AV_INITBLOCK_SIZE, 0);
    EXPECT_EQ(init_(&empty, block.data()), AVS_BADPARAMETER);  // no path, no block size
}

TEST_F(Torscan32, CallbackAnswerStopsTheScan)
{
    DWORD handle = 0;
    ASSERT_EQ(Init(DatFolder("dats-d"), &handle), AVS_OK);
    Caller c;
    c.object = Bytes(Eicar());
    c.stopAt = AVM_CONTINUE;
    EXPECT_EQ(Scan(handle, c), AVS_ABORTED);
    EXPECT_TRUE(c.found.empty());
    EXPECT_TRUE(c.closed);
    close_(handle);
}

// Run against a daemon of its own that the test kills (CVX_CLAMD_PID, a
// process of the host, ended through the host's kill).
// Answering 1 while the daemon works ends the scan with its receive
// pending; that session is not used again, so its late reply answers nothing.
TEST_F(Torscan32, AStopWhileTheDaemonWorksEndsTheScanOnASessionNotReused)
{
    Relay relay;
    ASSERT_TRUE(relay.Ok()) << "run under tools/clamd";
    DWORD handle = 0;
    ASSERT_EQ(InitAt(relay.Place(), DatFolder("dats-hold"), &handle), AVS_OK);

    relay.Hold(true);
    Caller stopped;
    stopped.object = Bytes(Eicar());
    stopped.stopAt = AVM_STILLSCANNING;
    EXPECT_EQ(Scan(handle, stopped), AVS_ABORTED);
    EXPECT_TRUE(stopped.found.empty());
    EXPECT_EQ(stopped.notScanned, std::vector<DWORD>{AVR_DENIED});
    EXPECT_TRUE(stopped.closed);
    const int connections = relay.Connections();
    relay.Hold(false);

    Caller next;
    next.object = Bytes(Eicar());
    EXPECT_EQ(Scan(handle, next), AVS_OK);
    EXPECT_EQ(next.found, std::vector<std::string>{"EICAR-Test-File"});
    EXPECT_TRUE(next.notScanned.empty());
    EXPECT_EQ(relay.Connections(), connections + 1);
    close_(handle);
}

// A daemon that stops reading and answering in the middle of a session (the
// relay stalls): the object is reported not scanned once the caller's
// time-out passes, while the engine still writes its pieces; a new engine
// is refused once its PING has gone unanswered for the engine's wait.
TEST_F(Torscan32, ADaemonThatStopsAnsweringGivesNotScannedWithinTheTimeout)
{
    Relay relay;
    ASSERT_TRUE(relay.Ok()) << "run under tools/clamd";
    DWORD handle = 0;
    ASSERT_EQ(InitAt(relay.Place(), DatFolder("dats-stall"), &handle), AVS_OK);
    Caller first;
    first.object = Bytes(Eicar());
    EXPECT_EQ(Scan(handle, first), AVS_OK);
    EXPECT_EQ(first.found, std::vector<std::string>{"EICAR-Test-File"});

    relay.Stall(true);
    Caller c;
    c.object = std::vector<uint8_t>(64 << 20, 'a');  // more than the sockets hold
    c.timeoutMs = 2000;
    EXPECT_EQ(Scan(handle, c), AVS_ABORTED);
    EXPECT_TRUE(c.found.empty());
    EXPECT_EQ(c.notScanned, std::vector<DWORD>{AVR_DENIED});
    EXPECT_TRUE(c.closed);
    close_(handle);

    EXPECT_EQ(InitAt(relay.Place(), DatFolder("dats-stall"), &handle), AVS_NOENGINE);
}

class Torscan32Kill : public Torscan32 {};

// Whether the test's daemon takes a connection.
bool DaemonAnswers()
{
    char place[64] = {};
    GetEnvironmentVariableA("CVX_CLAMD", place, sizeof place);
    const char* colon = std::strrchr(place, ':');
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(colon ? static_cast<unsigned short>(std::atoi(colon + 1)) : 0);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool answers = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    closesocket(s);
    return answers;
}

// The host's kill, started through Wine; Wine gives no handle to wait on for
// a host program, so the wait is for the daemon to stop taking connections
// (the listening socket is the daemon's alone).
void KillDaemon()
{
    char pid[32] = {};
    ASSERT_GT(GetEnvironmentVariableA("CVX_CLAMD_PID", pid, sizeof pid), 0u) << "run under tools/clamd";
    std::string command = std::string("Z:\\bin\\kill -KILL ") + pid;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << GetLastError();
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    EXPECT_TRUE(testkit::WaitUntil([] { return !DaemonAnswers(); }, 30000)) << "the daemon still answers";
    WSACleanup();
}

TEST_F(Torscan32Kill, AScanWhoseDaemonDiesHalfWayIsNotScanned)
{
    DWORD handle = 0;
    ASSERT_EQ(Init(DatFolder("dats-kill"), &handle), AVS_OK);
    // A first scan leaves its session with the daemon for the next.
    Caller first;
    first.object = Bytes(Eicar());
    EXPECT_EQ(Scan(handle, first), AVS_OK);
    EXPECT_EQ(first.found, std::vector<std::string>{"EICAR-Test-File"});

    // Killed after the first pieces of a clean object went out on that session.
    Caller c;
    c.object = std::vector<uint8_t>(4 << 20, 'a');
    c.piece = 64 << 10;
    c.hookAtRead = 3;
    c.hook = KillDaemon;
    std::vector<BYTE> result;
    EXPECT_EQ(Scan(handle, c, &result), AVS_SCANFAILED);
    EXPECT_TRUE(c.found.empty());
    EXPECT_EQ(c.notScanned, std::vector<DWORD>{AVR_DENIED});
    EXPECT_TRUE(c.closed);
    DWORD infected = 1;
    std::memcpy(&infected, &result[AV_RESULT_INFECTED], 4);
    EXPECT_EQ(infected, 0u);

    // With no daemon to open a session to, nothing passes as clean.
    Caller after;
    after.object = Bytes("a clean line of text");
    EXPECT_EQ(Scan(handle, after), AVS_SCANFAILED);
    EXPECT_EQ(after.notScanned, std::vector<DWORD>{AVR_DENIED});
    close_(handle);
}

// Run against a daemon whose file-size and scan-size limits are
// TORSCAN_TEST_LIMIT bytes, whose streams end at twice that and whose
// recursion limit is 4 (CMakeLists.txt). What runs past a limit is reported
// not scanned and denied, never clean and never as an infection.
class Torscan32Limits : public Torscan32 {};

TEST_F(Torscan32Limits, AnObjectPastADaemonLimitIsNotScanned)
{
    constexpr size_t kLimit = TORSCAN_TEST_LIMIT;
    DWORD handle = 0;
    ASSERT_EQ(Init(DatFolder("dats-limits"), &handle), AVS_OK);
    auto item = [](const char* name) { return Bytes(outsidetest::ReadWholeFile(outsidetest::BinDir() + name)); };
    std::vector<uint8_t> eicarAtLimit = Bytes(Eicar());
    eicarAtLimit.resize(kLimit, ' ');
    const ScanCase cases[] = {
        {"at the size limit", std::vector<uint8_t>(kLimit, 'a'), {}, {}},
        {"infected at the size limit", eicarAtLimit, {"EICAR-Test-File"}, {}},
        {"one byte past the size limit", std::vector<uint8_t>(kLimit + 1, 'a'), {}, {AVR_DENIED}},
        {"an RTF body past the size limit", Bytes("{\\rtf1 " + std::string(kLimit, 'a') + "}"), {}, {AVR_DENIED}},
        {"past the stream limit", std::vector<uint8_t>(2 * kLimit + 1, 'a'), {}, {AVR_DENIED}},
        {"archive within the scan-size limit", item("torscan_small_member.zip"), {}, {}},
        {"archive member past the limits", item("torscan_member.zip"), {}, {AVR_DENIED}},
        {"archives nested past the recursion limit", item("torscan_nested.zip"), {}, {AVR_DENIED}},
    };
    for (const ScanCase& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_FALSE(k.object.empty());
        Caller c;
        c.object = k.object;
        std::vector<BYTE> result;
        Scan(handle, c, &result);
        EXPECT_EQ(c.found, k.found);
        EXPECT_EQ(c.notScanned, k.notScanned);
        EXPECT_TRUE(c.closed);
        DWORD infected = 1;
        std::memcpy(&infected, &result[AV_RESULT_INFECTED], 4);
        EXPECT_EQ(infected, k.found.size());
    }
    close_(handle);
}

} // namespace
