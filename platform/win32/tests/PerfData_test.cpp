// The performance data's process object: this program is listed by its
// name with its process id, through HKEY_PERFORMANCE_DATA and through the
// computer's own name; Wine's own query lists no process.
#include "ImportReplace.h"

#include <gtest/gtest.h>
#include <winperf.h>

#include <string>
#include <vector>

namespace {

// The process object's instances of the block: name and "ID Process".
std::vector<std::pair<std::string, DWORD>> Instances(const std::vector<BYTE>& buf)
{
    std::vector<std::pair<std::string, DWORD>> out;
    // The block is walked by the lengths stored in it: HeaderLength leads to the first object,
    // TotalByteLength from one object to the next, and DefinitionLength past an object's counter
    // definitions to its first instance. None of them is checked against the size of buf, so
    // callers pass only a complete answer.
    auto* block = reinterpret_cast<const PERF_DATA_BLOCK*>(buf.data());
    const BYTE* obj = buf.data() + block->HeaderLength;
    for (DWORD o = 0; o < block->NumObjectTypes; ++o) {
        auto* type = reinterpret_cast<const PERF_OBJECT_TYPE*>(obj);
        if (type->ObjectNameTitleIndex == 230) {
            // Only the first counter definition is read, so the process id has to be the object's
            // first counter. Its CounterOffset counts from the start of each instance's counter
            // block, not from the object.
            auto* counter = reinterpret_cast<const PERF_COUNTER_DEFINITION*>(obj + type->HeaderLength);
            EXPECT_EQ(counter->CounterNameTitleIndex, 784u);
            const BYTE* inst = obj + type->DefinitionLength;
            for (LONG i = 0; i < type->NumInstances; ++i) {
                auto* pi = reinterpret_cast<const PERF_INSTANCE_DEFINITION*>(inst);
                // NameLength is in bytes and includes the closing null: "PerfData_test" has 13
                // characters, so 28 bytes, and 28 / 2 - 1 gives 13 again.
                std::wstring w(reinterpret_cast<const WCHAR*>(inst + pi->NameOffset), pi->NameLength / 2 - 1);
                auto* cb = reinterpret_cast<const PERF_COUNTER_BLOCK*>(inst + pi->ByteLength);
                DWORD pid = *reinterpret_cast<const DWORD*>(reinterpret_cast<const BYTE*>(cb) + counter->CounterOffset);
                out.emplace_back(std::string(w.begin(), w.end()), pid);
                // An instance is its definition with the name, ByteLength bytes long, followed by
                // a counter block with a length of its own. The next instance starts after both.
                inst = reinterpret_cast<const BYTE*>(cb) + cb->ByteLength;
            }
        }
        obj += type->TotalByteLength;
    }
    return out;
}

// Asks again with 4096 more bytes until the answer fits: 64, 4160, 8256 and so on. It grows by
// steps because performance data does not report the size it needs. On success buf is cut to the
// bytes returned; on another error it keeps its last size. The query parameter lets a test pass a
// different RegQueryValueExA.
LONG Query(HKEY key, const char* value, std::vector<BYTE>& buf, decltype(&RegQueryValueExA) query = &RegQueryValueExA)
{
    buf.assign(64, 0);  // small: the answer asks for more
    for (;;) {
        // The call overwrites cb, so it is set from the buffer's size again in each round.
        DWORD cb = DWORD(buf.size()), type = 0;
        LONG r = query(key, value, nullptr, &type, buf.data(), &cb);
        if (r != ERROR_MORE_DATA) {
            if (r == ERROR_SUCCESS) buf.resize(cb);
            return r;
        }
        buf.resize(buf.size() + 4096);
    }
}

// Needs both name and process id to match, so a second copy of the test running elsewhere does not
// count. The name is the program's without ".exe", so renaming the test program means changing it
// here.
bool ListsMe(const std::vector<BYTE>& buf)
{
    for (const auto& [name, pid] : Instances(buf))
        if (_stricmp(name.c_str(), "PerfData_test") == 0 && pid == GetCurrentProcessId()) return true;
    return false;
}

}  // namespace

TEST(PerfData, TheProcessObjectListsRunningPrograms)
{
    std::vector<BYTE> buf;
    // Three ways to ask: one object index, the word Global, and a list of indexes with 230 in the
    // middle.
    for (const char* value : {"230", "Global", "2 230 232"}) {
        ASSERT_EQ(Query(HKEY_PERFORMANCE_DATA, value, buf), ERROR_SUCCESS) << value;
        ASSERT_GE(buf.size(), sizeof(PERF_DATA_BLOCK));
        // The signature is four wide characters without a closing null, hence 8 bytes.
        EXPECT_EQ(memcmp(buf.data(), L"PERF", 8), 0);
        EXPECT_TRUE(ListsMe(buf)) << value;
    }
    RegCloseKey(HKEY_PERFORMANCE_DATA);

    char me[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = sizeof me;
    GetComputerNameA(me, &n);
    HKEY remote = nullptr;
    ASSERT_EQ(RegConnectRegistryA((std::string("\\\\") + me).c_str(), HKEY_PERFORMANCE_DATA, &remote), ERROR_SUCCESS);
    ASSERT_EQ(Query(remote, "230", buf), ERROR_SUCCESS);
    EXPECT_TRUE(ListsMe(buf));
    RegCloseKey(remote);
    EXPECT_EQ(RegConnectRegistryA("\\\\CVXNOSUCHHOST", HKEY_PERFORMANCE_DATA, &remote), ERROR_BAD_NETPATH);

    // The English names: "Process" stands after its index.
    HKEY names = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\microsoft\\windows nt\\currentversion\\perflib\\009", 0,
                            KEY_QUERY_VALUE, &names),
              ERROR_SUCCESS);
    ASSERT_EQ(Query(names, "Counters", buf), ERROR_SUCCESS);
    std::string text(buf.begin(), buf.end());
    // The lengths are given because a plain literal would end at its first null. The 26 characters
    // run up to the last letter of "ID Process". The literal is split before 784 so that its 7 is
    // not read as part of the octal escape \0.
    EXPECT_NE(text.find(std::string("230\0Process\0" "784\0ID Process\0", 26)), std::string::npos);
    EXPECT_EQ(text.substr(0, 7), std::string("1\0" "1847\0", 7));  // Wine's list before it
    // One null closes the last string and the other closes the list.
    EXPECT_EQ(text.substr(text.size() - 2), std::string("\0\0", 2));
    RegCloseKey(names);

    // Wine's own answer has no process in it.
    auto wine = CvxSystemFn<decltype(&RegQueryValueExA)>("advapi32.dll", "RegQueryValueExA");
    // A failed or short answer from Wine is accepted too; the size check keeps Instances from
    // reading a header that is not there.
    if (Query(HKEY_PERFORMANCE_DATA, "230", buf, wine) == ERROR_SUCCESS && buf.size() >= sizeof(PERF_DATA_BLOCK)) {
        EXPECT_FALSE(ListsMe(buf));
    }
    RegCloseKey(HKEY_PERFORMANCE_DATA);
}
