// TORARCHIV.DLL as the update driver drives it: set the work space, open,
// find the first member, extract and find the next until none is left,
// close. Good archives unpack byte for byte; archives with names that leave
// the folder, encryption, damage or a member larger than it says are refused
// and leave no member file behind.
#include "OutsideTestKit.h"
#include "Torarchiv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Archiver {
    HMODULE h = LoadLibraryA("TORARCHIV.DLL");
    template <class F>
    F Get(const char* name) { return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(h, name))); }
    PFN_torArcSetWorkSpace set = Get<PFN_torArcSetWorkSpace>("torArcSetWorkSpace");
    PFN_torArcOpenArch open = Get<PFN_torArcOpenArch>("torArcOpenArch");
    PFN_torArcFindFirst first = Get<PFN_torArcFindFirst>("torArcFindFirst");
    PFN_torArcFindNext next = Get<PFN_torArcFindNext>("torArcFindNext");
    PFN_torArcExtract extract = Get<PFN_torArcExtract>("torArcExtract");
    PFN_torArcCloseArch close = Get<PFN_torArcCloseArch>("torArcCloseArch");
    ~Archiver() { FreeLibrary(h); }
};

// What the driver's unpack gives: true when every member was extracted.
bool Unpack(Archiver& a, const std::string& archive, const std::string& folder)
{
    std::vector<unsigned char> ws(TORARC_WORKSPACE_SIZE), find(TORARC_FIND_SIZE);
    if (!a.set(ws.data(), archive.c_str()) || !a.open(ws.data(), find.data(), archive.c_str())) return false;
    int r = a.first(ws.data(), find.data());
    bool ok = true;
    while (r == TORARC_FOUND) {
        if (!a.extract(ws.data(), find.data(), folder.c_str())) {
            ok = false;
            break;
        }
        r = a.next(ws.data(), find.data());
    }
    a.close(ws.data());
    return ok && (r == TORARC_FOUND || r == TORARC_NOMORE);
}

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((folder + "*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
    while (FindNextFileA(h, &fd));
    FindClose(h);
    return names;
}

const std::string kCases = outsidetest::BinDir() + "torarchiv_cases\\";

}  // namespace

TEST(Torarchiv, UnpacksStoredAndDeflatedMembersByteForByte)
{
    Archiver a;
    ASSERT_TRUE(a.h && a.set && a.open && a.first && a.next && a.extract && a.close);
    std::string out = outsidetest::NewFolder("torarc_good");
    ASSERT_TRUE(Unpack(a, kCases + "good.zip", out));
    std::vector<std::string> files = FilesIn(out);
    EXPECT_EQ(files.size(), 4u);  // the folder entry "sub/" is no file
    EXPECT_EQ(outsidetest::ReadWholeFile(out + "Scan.dat"), outsidetest::ReadWholeFile(kCases + "Scan.dat.expected"));
    EXPECT_EQ(outsidetest::ReadWholeFile(out + "Names.dat"), outsidetest::ReadWholeFile(kCases + "Names.dat.expected"));
    EXPECT_EQ(outsidetest::ReadWholeFile(out + "Clean.dat"), "short");
    EXPECT_EQ(outsidetest::ReadWholeFile(out + "Empty.dat"), "");
    EXPECT_EQ(GetFileAttributesA((out + "sub").c_str()), INVALID_FILE_ATTRIBUTES);
    // Unpacking again replaces the files.
    ASSERT_TRUE(outsidetest::WriteWholeFile(out + "Clean.dat", "older and longer"));
    ASSERT_TRUE(Unpack(a, kCases + "good.zip", out));
    EXPECT_EQ(outsidetest::ReadWholeFile(out + "Clean.dat"), "short");
}

TEST(Torarchiv, RefusesArchivesThatLeaveTheFolderOrAreDamaged)
{
    Archiver a;
    ASSERT_TRUE(a.h);
    const char* cases[] = {"parent.zip", "absolute.zip", "backslash.zip", "drive.zip", "nested.zip", "badcrc.zip",
                           "encrypted.zip", "bomb.zip", "expands.zip", "truncated.zip", "notzip.zip", "missing.zip"};
    std::string root = outsidetest::NewFolder("torarc_bad");
    std::string out = root + "x\\";
    ASSERT_TRUE(CreateDirectoryA(out.c_str(), nullptr));
    for (const char* c : cases) {
        EXPECT_FALSE(Unpack(a, kCases + c, out)) << c;
        // Nothing is written outside the folder, and no damaged member (nor a
        // temporary file) inside it.
        EXPECT_EQ(GetFileAttributesA((root + "evil.dat").c_str()), INVALID_FILE_ATTRIBUTES) << c;
        EXPECT_TRUE(FilesIn(out).empty()) << c;
    }
}

TEST(Torarchiv, CallsOutOfOrderFailWithoutHarm)
{
    Archiver a;
    ASSERT_TRUE(a.h);
    std::vector<unsigned char> ws(TORARC_WORKSPACE_SIZE), find(TORARC_FIND_SIZE);
    EXPECT_EQ(a.first(ws.data(), find.data()), TORARC_ERROR);  // not set up
    EXPECT_EQ(a.extract(ws.data(), find.data(), "C:\\"), 0);
    EXPECT_EQ(a.close(ws.data()), 0);
    std::string good = kCases + "good.zip";
    ASSERT_TRUE(a.set(ws.data(), good.c_str()));
    EXPECT_EQ(a.next(ws.data(), find.data()), TORARC_ERROR);  // not open
    ASSERT_TRUE(a.open(ws.data(), find.data(), good.c_str()));
    EXPECT_EQ(a.extract(ws.data(), find.data(), "C:\\"), 0);  // no find yet
    EXPECT_EQ(a.close(ws.data()), 1);
}
