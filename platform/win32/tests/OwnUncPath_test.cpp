// The own computer's UNC forms under Wine: the mapping itself, and each
// form reaching the local mailslot, pipe, drive and Windows folder through
// the Win32 functions called by name; another computer's name fails.
#include "Win32Gaps.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

namespace {

// The first tests compare the mapping as plain text, with names filled in at run time because they
// differ from machine to machine. The later ones pass the same forms to ordinary Win32 calls and
// check the effect through a local path, handle or module, so a call that merely reports success
// is not enough. Foreign names are tried last and must fail with the error Windows gives for an
// unreachable computer. kForeign has to be a name that no computer on the network bears.
const char kForeign[] = "NOSUCHHOST7";

std::string ComputerName()
{
    char buf[64] = {};
    DWORD n = sizeof buf;
    GetComputerNameA(buf, &n);
    return buf;
}

// Asks for the host part only; the domain suffix is not included.
std::string DnsName()
{
    char buf[256] = {};
    DWORD n = sizeof buf;
    GetComputerNameExA(ComputerNameDnsHostname, buf, &n);
    return buf;
}

// The cast matters for characters above 127: tolower is undefined for negative values other than
// EOF.
std::string Lower(std::string s)
{
    for (auto& c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

// The system-wide folder, not the private one a user may get in a terminal session.
std::string WindowsDir()
{
    char buf[MAX_PATH] = {};
    GetSystemWindowsDirectoryA(buf, MAX_PATH);
    return buf;
}

// "{N}" the computer name, "{n}" it in lower case, "{D}" the DNS name,
// "{W}" the Windows folder.
std::string Expand(std::string s)
{
    // The values are read from the system on each call, so the tables can be written without
    // knowing the machine.
    const std::pair<const char*, std::string> vars[] = {
        {"{N}", ComputerName()}, {"{n}", Lower(ComputerName())}, {"{D}", DnsName()}, {"{W}", WindowsDir()}};
    // Replaces until the key no longer occurs, which ends because no value contains its own key; 3
    // is the length of each key. With the Windows folder C:\\windows, "{W}\\SYSTEM32" becomes
    // "C:\\windows\\SYSTEM32".
    for (const auto& [key, value] : vars)
        for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, 3, value);
    return s;
}

// tail starts with its own backslash, or is empty for the bare "\\\\NAME".
std::string Own(const char* tail) { return "\\\\" + ComputerName() + tail; }

TEST(OwnUncPath, MapsOwnFormsAndLeavesOthers)
{
    // The rows fix the details of the mapping: the drive letter keeps its case, a bare drive or
    // admin share gains a closing backslash, forward slashes stay, and a long-path prefix is kept
    // without its UNC part. An unknown share on this computer is not an error but comes back
    // unchanged.
    struct Case {
        const char* in;
        const char* out;  // nullptr: unchanged
    } cases[] = {
        {"\\\\{N}\\mailslot\\CVX\\CRVScanNow", "\\\\.\\mailslot\\CVX\\CRVScanNow"},
        {"\\\\{n}\\PIPE\\Mirlo32\\Outbreak", "\\\\.\\PIPE\\Mirlo32\\Outbreak"},
        {"\\\\{D}\\c$\\Program Files\\x.txt", "c:\\Program Files\\x.txt"},
        {"\\\\{N}\\D$", "D:\\"},
        {"\\\\{N}\\ADMIN$\\SYSTEM32", "{W}\\SYSTEM32"},
        {"\\\\{n}\\admin$", "{W}\\"},
        {"\\\\.\\C$\\x", "C:\\x"},
        {"//{N}/C$/dir/x", "C:/dir/x"},
        {"\\\\?\\UNC\\{N}\\C$\\Program Files\\X", "\\\\?\\C:\\Program Files\\X"},
        {"C:\\x", nullptr},
        {"relative\\x", nullptr},
        {"\\\\.\\pipe\\p", nullptr},
        {"\\\\.\\mailslot\\m", nullptr},
        {"\\\\?\\C:\\x", nullptr},
        {"\\\\*\\mailslot\\m", nullptr},
        {"\\\\{N}\\OtherShare\\x", nullptr},
        {"\\\\{N}", nullptr},
        {"\\\\{N}\\", nullptr},
    };
    for (const auto& c : cases) {
        std::string in = Expand(c.in);
        std::string want = c.out ? Expand(c.out) : in;
        char out[MAX_PATH] = {};
        DWORD needed = 0;
        EXPECT_EQ(CvxMapOwnUncPath(in.c_str(), out, MAX_PATH, &needed), DWORD(ERROR_SUCCESS)) << in;
        EXPECT_EQ(std::string(out), want) << in;
        // The size is set on success too and counts the NUL: "D:\\" gives 4.
        EXPECT_EQ(needed, want.size() + 1) << in;
    }
}

// A share of the server service's Shares key: its "Path=" line stands for
// the share's name, for the path functions as for the mapping.
TEST(OwnUncPath, NamedSharesOfTheServerServiceMapToTheirFolders)
{
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    std::string folder = std::string(temp) + "cvxshare";
    CreateDirectoryA(folder.c_str(), nullptr);
    std::string lines = "MaxUses=4294967295";
    // Pushed singly, since appending a C string would stop at the NUL. The value is a list of such
    // lines.
    lines.push_back('\0');
    // Stored with a closing backslash, which must not be doubled when the rest of a path follows.
    lines += "Path=" + folder + "\\";
    lines.push_back('\0');
    lines += "Type=0";
    lines.push_back('\0');
    // The second NUL in a row closes the list.
    lines.push_back('\0');
    HKEY k = nullptr;
    // Creates the key when it does not exist yet; writing here needs administrator rights.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Shares", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // size() counts the embedded NULs, where a string length would end after the first line.
    ASSERT_EQ(RegSetValueExA(k, "Test-Share", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(lines.data()),
                             DWORD(lines.size())),
              ERROR_SUCCESS);
    RegCloseKey(k);

    char out[MAX_PATH] = {};
    // The share is stored as "Test-Share" and asked for as "test-share" too, so case does not
    // matter. The first pair is spelled out because the element type is deduced from it. Passing
    // no pointer for the size is allowed.
    for (auto [in, want] : {std::pair{Own("\\test-share\\a\\b.txt"), folder + "\\a\\b.txt"},
                            {Own("\\Test-Share"), folder + "\\"},
                            {"\\\\?\\UNC\\" + ComputerName() + "\\Test-Share\\x", "\\\\?\\" + folder + "\\x"}}) {
        EXPECT_EQ(CvxMapOwnUncPath(in.c_str(), out, MAX_PATH, nullptr), DWORD(ERROR_SUCCESS)) << in;
        EXPECT_EQ(std::string(out), want) << in;
    }
    // Made and written through the share; the last check then looks in the real folder, so both
    // names must lead to the same place.
    ASSERT_TRUE(CreateDirectoryA(Own("\\Test-Share\\sub").c_str(), nullptr));
    HANDLE h = CreateFileA(Own("\\Test-Share\\sub\\f.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_NE(GetFileAttributesA((folder + "\\sub\\f.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(OwnUncPath, ForeignNamesAndBadArguments)
{
    char out[MAX_PATH];
    DWORD needed = 0;
    // "{N}X" only begins with the own name, so a comparison by prefix would wrongly accept it. The
    // loopback address is not among the accepted names and counts as foreign.
    for (const char* in : {"\\\\NOSUCHHOST7\\C$\\x", "\\\\{N}X\\pipe\\p", "\\\\?\\UNC\\NOSUCHHOST7\\C$\\x",
                           "\\\\127.0.0.1\\mailslot\\m"})
        EXPECT_EQ(CvxMapOwnUncPath(Expand(in).c_str(), out, MAX_PATH, &needed), DWORD(ERROR_BAD_NETPATH)) << in;

    std::string in = Own("\\C$\\x");
    // "C:\\x" takes 4 characters and the NUL: a buffer of 4 is refused with 5 as the size needed,
    // and one of exactly 5 is enough.
    EXPECT_EQ(CvxMapOwnUncPath(in.c_str(), out, 4, &needed), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, 5u);
    EXPECT_EQ(CvxMapOwnUncPath(in.c_str(), out, 5, &needed), DWORD(ERROR_SUCCESS));
    EXPECT_STREQ(out, "C:\\x");
    EXPECT_EQ(CvxMapOwnUncPath(nullptr, out, MAX_PATH, &needed), DWORD(ERROR_INVALID_PARAMETER));

    // The list covers the name with leading backslashes and in lower case; an empty name is not
    // this computer.
    for (auto [name, own] : {std::pair{ComputerName(), true}, {Lower(ComputerName()), true},
                             {"\\\\" + ComputerName(), true}, {DnsName(), true}, {std::string("."), true},
                             {std::string(kForeign), false}, {std::string(""), false}})
        EXPECT_EQ(CvxIsOwnComputerName(name.c_str()), own ? TRUE : FALSE) << name;
}

TEST(OwnUncPath, MailslotWrittenThroughOwnNameIsReadLocally)
{
    // The slot is created by its local form, as a mailslot can only be created locally. The read
    // timeout is 0, so a read does not wait and each message must be written before it is read.
    HANDLE slot = CreateMailslotA("\\\\.\\mailslot\\CvxOwnName\\Test", 0, 0, nullptr);
    ASSERT_NE(slot, INVALID_HANDLE_VALUE);
    // Each round writes one message and reads it back before the next, so a message can be matched
    // to the spelling it was sent through.
    for (const std::string& path :
         {Own("\\mailslot\\CvxOwnName\\Test"), "\\\\" + Lower(ComputerName()) + "\\MAILSLOT\\CvxOwnName\\Test",
          "\\\\" + DnsName() + "\\mailslot\\CvxOwnName\\Test"}) {
        HANDLE w = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(w, INVALID_HANDLE_VALUE) << path << " error " << GetLastError();
        DWORD n = 0;
        // The path itself is the message, sent with its NUL so that the receiving buffer holds a
        // complete string.
        EXPECT_TRUE(WriteFile(w, path.c_str(), DWORD(path.size() + 1), &n, nullptr));
        CloseHandle(w);
        char buf[512] = {};
        ASSERT_TRUE(ReadFile(slot, buf, sizeof buf, &n, nullptr)) << GetLastError();
        EXPECT_EQ(std::string(buf), path);
    }
    CloseHandle(slot);
}

TEST(OwnUncPath, PipeReachedThroughOwnName)
{
    const char local[] = "\\\\.\\pipe\\CvxOwnNameTest";
    std::string own = Own("\\pipe\\CvxOwnNameTest");
    // Two instances made up front, so the pipe exists for each client's
    // wait; the server answers each with "re:" and what it sent.
    HANDLE pipes[2];
    for (HANDLE& p : pipes) {
        // The limit of 2 instances matches the array. Message type keeps each write apart as one
        // unit.
        p = CreateNamedPipeA(local, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 2,
                             512, 512, 0, nullptr);
        ASSERT_NE(p, INVALID_HANDLE_VALUE);
    }
    std::thread server([&] {
        for (HANDLE pipe : pipes) {
            // A client may connect between the creation of the pipe and this call;
            // ConnectNamedPipe then fails with ERROR_PIPE_CONNECTED although the connection is
            // there.
            if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
                char buf[256] = {};
                DWORD n = 0;
                if (ReadFile(pipe, buf, sizeof buf, &n, nullptr)) {
                    std::string reply = "re:" + std::string(buf, n);
                    WriteFile(pipe, reply.data(), DWORD(reply.size()), &n, nullptr);
                    // Waits until the client has read the reply, because disconnecting discards
                    // what is still unread.
                    FlushFileBuffers(pipe);
                }
                DisconnectNamedPipe(pipe);
            }
            CloseHandle(pipe);
        }
    });
    // Counts the clients that got through; the server thread ends only after it has served two.
    int connected = 0;

    // Checks from here to the join use EXPECT: an ASSERT would return early and destroy a thread
    // that is still joinable, which ends the process.
    EXPECT_TRUE(WaitNamedPipeA(own.c_str(), 10000)) << GetLastError();
    char reply[256] = {};
    DWORD n = 0;
    // Connects, sends, reads the reply and closes in one call. The 3 bytes go without a NUL, so
    // the reply is the 6 bytes "re:one".
    BOOL called = CallNamedPipeA(own.c_str(), const_cast<char*>("one"), 3, reply, sizeof reply, &n, 10000);
    EXPECT_TRUE(called) << GetLastError();
    if (called) ++connected;
    EXPECT_EQ(std::string(reply, n), "re:one");

    EXPECT_TRUE(WaitNamedPipeA(own.c_str(), 10000)) << GetLastError();
    // The second client takes the separate steps of opening, writing and reading, so CreateFileA
    // on the own name is covered as well.
    HANDLE c = CreateFileA(own.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(c, INVALID_HANDLE_VALUE) << GetLastError();
    if (c != INVALID_HANDLE_VALUE) {
        ++connected;
        DWORD mode = PIPE_READMODE_MESSAGE;
        // A client handle starts in byte mode; message mode makes a read end with one message.
        SetNamedPipeHandleState(c, &mode, nullptr, nullptr);
        EXPECT_TRUE(WriteFile(c, "two", 3, &n, nullptr));
        EXPECT_TRUE(ReadFile(c, reply, sizeof reply, &n, nullptr));
        EXPECT_EQ(std::string(reply, n), "re:two");
        CloseHandle(c);
    }
    // Lets the server finish when a client above failed.
    for (; connected < 2; ++connected)
        CloseHandle(CreateFileA(local, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    // The lambda uses pipes by reference, so the thread has to end before this function does.
    server.join();
}

TEST(OwnUncPath, DriveShareReachesTheLocalDrive)
{
    // Changes go through the share and are checked under C:, or the other way round, so a call
    // that silently used another place would show.
    std::string dir = Own("\\C$\\CvxOwnName");
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr)) << GetLastError();
    EXPECT_EQ(GetFileAttributesA("C:\\CvxOwnName"), DWORD(FILE_ATTRIBUTE_DIRECTORY));

    std::string a = dir + "\\a.txt";
    // CREATE_NEW fails if the file exists, so a leftover from an earlier run is noticed.
    HANDLE f = CreateFileA(a.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD n = 0;
    WriteFile(f, "data", 4, &n, nullptr);
    CloseHandle(f);
    WIN32_FILE_ATTRIBUTE_DATA local{};
    ASSERT_TRUE(GetFileAttributesExA("C:\\CvxOwnName\\a.txt", GetFileExInfoStandard, &local));
    EXPECT_EQ(local.nFileSizeLow, 4u);
    WIN32_FILE_ATTRIBUTE_DATA viaShare{};
    EXPECT_TRUE(GetFileAttributesExA(a.c_str(), GetFileExInfoStandard, &viaShare));
    EXPECT_EQ(viaShare.nFileSizeLow, 4u);
    EXPECT_TRUE(SetFileAttributesA(a.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(GetFileAttributesA(a.c_str()) & FILE_ATTRIBUTE_READONLY);
    // The read-only mark has to go again, as Windows refuses to delete or replace a read-only
    // file.
    EXPECT_TRUE(SetFileAttributesA(a.c_str(), FILE_ATTRIBUTE_NORMAL));
    // Written by the local path and read through the share, so the read has to find the same file.
    WritePrivateProfileStringA("S", "K", "value", "C:\\CvxOwnName\\p.ini");
    char prof[16] = {};
    // The count leaves out the NUL: "value" gives 5.
    EXPECT_EQ(GetPrivateProfileStringA("S", "K", "", prof, sizeof prof, (dir + "\\p.ini").c_str()), 5u);
    EXPECT_STREQ(prof, "value");
    // The folder must be empty before RemoveDirectoryA at the end can succeed.
    DeleteFileA("C:\\CvxOwnName\\p.ini");

    WIN32_FIND_DATAA fd{};
    HANDLE find = FindFirstFileA((dir + "\\*.txt").c_str(), &fd);
    ASSERT_NE(find, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_STREQ(fd.cFileName, "a.txt");
    FindClose(find);

    // a.txt is copied to b.txt, that is renamed to c.txt, and c.txt then replaces a.txt. Only
    // a.txt is left, which is why the next checks look for b.txt and c.txt in vain.
    EXPECT_TRUE(CopyFileA(a.c_str(), (dir + "\\b.txt").c_str(), TRUE)) << GetLastError();
    EXPECT_TRUE(MoveFileA((dir + "\\b.txt").c_str(), (dir + "\\c.txt").c_str())) << GetLastError();
    EXPECT_TRUE(MoveFileExA((dir + "\\c.txt").c_str(), (dir + "\\a.txt").c_str(), MOVEFILE_REPLACE_EXISTING))
        << GetLastError();
    EXPECT_EQ(GetFileAttributesA("C:\\CvxOwnName\\b.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA("C:\\CvxOwnName\\c.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(DeleteFileA(a.c_str())) << GetLastError();
    EXPECT_EQ(GetFileAttributesA("C:\\CvxOwnName\\a.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(RemoveDirectoryA(dir.c_str())) << GetLastError();
    EXPECT_EQ(GetFileAttributesA("C:\\CvxOwnName"), INVALID_FILE_ATTRIBUTES);
}

// Covers functions that open a file for its contents or load it as a module, which take their path
// differently from the plain file calls.
TEST(OwnUncPath, AdminShareReachesTheWindowsFolder)
{
    std::string kernel = Own("\\ADMIN$\\SYSTEM32\\kernel32.dll");
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(kernel.c_str(), &handle);
    ASSERT_GT(size, 0u) << GetLastError();
    std::string block(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(kernel.c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    // info points into block and is valid only as long as block is.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&info), &len));
    // The fixed signature of VS_FIXEDFILEINFO shows that a real version block was read.
    EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);

    // Mapped as data only, so no code of the file runs.
    HMODULE data = LoadLibraryExA(kernel.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    EXPECT_NE(data, nullptr) << GetLastError();
    if (data) FreeLibrary(data);
    HMODULE version = LoadLibraryA(Own("\\ADMIN$\\system32\\version.dll").c_str());
    // The module loaded by the share path must be the one known under its plain name, not a second
    // copy.
    EXPECT_EQ(version, GetModuleHandleA("version.dll"));
    if (version) FreeLibrary(version);
    EXPECT_NE(GetFileAttributesA(Own("\\admin$\\system32").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(OwnUncPath, ProgramStartedFromAShareInAFolderThere)
{
    std::string app = Own("\\ADMIN$\\system32\\cmd.exe");
    // The program path is quoted so that it stays one argument. The exit code 7 checked below
    // shows that the rest of the line arrived too.
    std::string cmd = "\"" + app + "\" /c exit 7";
    // The working folder is given as a share as well, so both path arguments of CreateProcessA are
    // covered.
    std::string folder = Own("\\C$\\");
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               folder.c_str(), &si, &pi))
        << GetLastError();
    // Limits the wait to 30 seconds, so a program that hangs fails the test instead of blocking
    // it.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 7u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST(OwnUncPath, ForeignComputerIsUnreachable)
{
    std::string file = std::string("\\\\") + kForeign + "\\C$\\x.txt";
    std::string pipe = std::string("\\\\") + kForeign + "\\pipe\\p";
    std::string slot = std::string("\\\\") + kForeign + "\\mailslot\\m";
    // Points into file, and the lambdas below hold references to these locals, so all of them must
    // outlive the table.
    const char* f = file.c_str();
    WIN32_FIND_DATAA fd;
    DWORD h = 0, n = 0;
    char buf[8];
    // Each entry returns true when its call fails in that function's own way: an invalid handle, a
    // zero size or FALSE. GetPrivateProfileStringA has no failure value and hands back the default
    // "d", so its row expects length 1 and that letter. Where a call takes two paths, the foreign
    // one is tried as source and as target.
    const std::pair<const char*, std::function<bool()>> calls[] = {
        {"CreateFileA file", [&] { return CreateFileA(f, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr) == INVALID_HANDLE_VALUE; }},
        {"CreateFileA mailslot", [&] { return CreateFileA(slot.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr) == INVALID_HANDLE_VALUE; }},
        {"CreateFileA pipe", [&] { return CreateFileA(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr) == INVALID_HANDLE_VALUE; }},
        {"GetFileAttributesA", [&] { return GetFileAttributesA(f) == INVALID_FILE_ATTRIBUTES; }},
        {"FindFirstFileA", [&] { return FindFirstFileA(f, &fd) == INVALID_HANDLE_VALUE; }},
        {"CopyFileA from", [&] { return !CopyFileA(f, "C:\\copy.txt", FALSE); }},
        {"CopyFileA to", [&] { return !CopyFileA("C:\\windows\\win.ini", f, FALSE); }},
        {"MoveFileA", [&] { return !MoveFileA(f, "C:\\moved.txt"); }},
        {"MoveFileExA", [&] { return !MoveFileExA("C:\\windows\\win.ini", f, MOVEFILE_COPY_ALLOWED); }},
        {"DeleteFileA", [&] { return !DeleteFileA(f); }},
        {"GetPrivateProfileStringA", [&] { return GetPrivateProfileStringA("S", "K", "d", buf, sizeof buf, f) == 1 && buf[0] == 'd'; }},
        {"CreateDirectoryA", [&] { return !CreateDirectoryA(f, nullptr); }},
        {"GetFileVersionInfoSizeA", [&] { return GetFileVersionInfoSizeA(f, &h) == 0; }},
        {"LoadLibraryExA", [&] { return LoadLibraryExA(f, nullptr, LOAD_LIBRARY_AS_DATAFILE) == nullptr; }},
        {"WaitNamedPipeA", [&] { return !WaitNamedPipeA(pipe.c_str(), 100); }},
        {"CallNamedPipeA", [&] { return !CallNamedPipeA(pipe.c_str(), buf, 1, buf, sizeof buf, &n, 100); }},
        {"CreateProcessA", [&] {
             STARTUPINFOA si{};
             si.cb = sizeof si;
             PROCESS_INFORMATION pi{};
             // A writable array, because the command line parameter is not const.
             char cmd[] = "x";
             return !CreateProcessA(f, cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
         }},
    };
    for (const auto& [what, call] : calls) {
        // Cleared for each row, so the error left by the row before cannot pass for this one's.
        SetLastError(0);
        EXPECT_TRUE(call()) << what;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_NETPATH)) << what;
    }
    // The failed calls must also leave nothing behind: no copy was made, and win.ini, a source of
    // the refused move, is still in place.
    EXPECT_EQ(GetFileAttributesA("C:\\copy.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesA("C:\\windows\\win.ini"), INVALID_FILE_ATTRIBUTES);
}

// The service manager takes a computer name rather than a path, so it is tried with and without
// leading backslashes. A foreign name gives the RPC error here, not the path error of the file
// functions.
TEST(OwnUncPath, ServiceManagerAndRegistryByComputerName)
{
    for (const std::string& name : {Own(""), ComputerName(), Lower(ComputerName()), DnsName(), std::string(".")}) {
        // Asks for the right to connect only, so the test does not depend on wider rights.
        SC_HANDLE scm = OpenSCManagerA(name.c_str(), nullptr, SC_MANAGER_CONNECT);
        EXPECT_NE(scm, nullptr) << name << " error " << GetLastError();
        if (scm) CloseServiceHandle(scm);
    }
    for (const std::string& name : {std::string(kForeign), std::string("\\\\") + kForeign}) {
        SetLastError(0);
        EXPECT_EQ(OpenSCManagerA(name.c_str(), nullptr, SC_MANAGER_CONNECT), nullptr) << name;
        EXPECT_EQ(GetLastError(), DWORD(RPC_S_SERVER_UNAVAILABLE)) << name;
    }
    // Wine's own answers, as Windows gives them.
    HKEY key = nullptr;
    // The registry function returns its error code directly, so the last error is not consulted.
    EXPECT_EQ(RegConnectRegistryA(Own("").c_str(), HKEY_LOCAL_MACHINE, &key), ERROR_SUCCESS);
    if (key) RegCloseKey(key);
    EXPECT_EQ(RegConnectRegistryA((std::string("\\\\") + kForeign).c_str(), HKEY_LOCAL_MACHINE, &key),
              ERROR_BAD_NETPATH);
}

} // namespace
