// flarewatch.exe against a pipe server in this process that serves the
// outbreak pipe one connection at a time, as the scanning service does: what
// the client sends, and what it makes of each reply.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "OutbreakPipe.h"
#include "OutsideTestKit.h"

namespace {

struct Case {
    const char* args;
    std::string request;  // what the server must receive
    std::string reply;    // what it answers
    int exitCode;
};

// Serves one connection per reply, reading the request byte by byte up to its
// line feed, then writes the reply, flushes and disconnects.
void Serve(HANDLE pipe, const std::vector<std::string>& replies, std::vector<std::string>& requests)
{
    for (const std::string& reply : replies) {
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
        std::string request;
        char c = 0;
        DWORD got = 0;
        while (request.size() < outbreak::kMaxRequest && ReadFile(pipe, &c, 1, &got, nullptr) && got == 1) {
            request += c;
            if (c == '\n') break;
        }
        requests.push_back(request);
        DWORD put = 0;
        if (!reply.empty()) WriteFile(pipe, reply.data(), DWORD(reply.size()), &put, nullptr);
        FlushFileBuffers(pipe);
        DisconnectNamedPipe(pipe);
    }
}

outsidetest::RunResult Flarewatch(const std::string& args)
{
    return outsidetest::RunCaptured("\"" + outsidetest::BinDir() + "flarewatch.exe\" " + args);
}

}  // namespace

TEST(Flarewatch, SendsOneRequestAndPrintsTheReply)
{
    const Case cases[] = {
        {"BLOCKITEM EXT VBS SCR", "<BLOCKITEM><EXT><VBS><SCR>\n", "<OK><0><2><EXE>\n", 0},
        {"UNDO INCSCAN -12 0 5 0", "<UNDO><INCSCAN><-12><0><5><0>\n", "<OK>\n", 0},
        {"GETADMIN", "<GETADMIN>\n", "<OK><>\n", 0},
        {"NOSUCH", "<NOSUCH>\n", "", 0},  // an unknown command gets no reply text
        {"--raw ODS\\r\\n", "ODS\r\n", "<OK>\n", 0},
        {"ODS", "<ODS>\n", "FAILED", 2},
    };
    std::vector<std::string> replies;
    for (const Case& c : cases) replies.push_back(c.reply);
    HANDLE pipe = CreateNamedPipeA(outbreak::kPipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                   255, 4096, 4096, outbreak::kPipeTimeoutMs, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    std::vector<std::string> requests;
    std::thread server(Serve, pipe, std::cref(replies), std::ref(requests));
    std::vector<outsidetest::RunResult> results;
    for (const Case& c : cases) results.push_back(Flarewatch(c.args));
    server.join();
    CloseHandle(pipe);

    ASSERT_EQ(requests.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(requests[i], cases[i].request) << cases[i].args;
        EXPECT_EQ(results[i].output, cases[i].reply) << cases[i].args;
        EXPECT_EQ(results[i].exitCode, cases[i].exitCode) << cases[i].args;
    }

    // No server: it gives up after its wait.
    EXPECT_EQ(Flarewatch("--wait 200 ODS").exitCode, 1);
}
