// Torscan32.dll loaded by path and driven as the body-scan DLL drives it,
// against a scanning daemon of this test's own (tools/clamd).
#include "DatFile.h"
#include "OutsideTestKit.h"
#include "Torscan32.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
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
    size_t piece = 0;  // reads give at most this many bytes (0: as many as asked)

    static DWORD WINAPI Callback(void* user, WORD message, WORD word, DWORD_PTR value)
    {
        return static_cast<Caller*>(user)->On(message, word, value);
    }

    DWORD On(WORD message, WORD, DWORD_PTR value)
    {
        messages.push_back(message);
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
