// Writes trace lines through CDebugOut, one per argument: "t:TEXT" as a
// text, "n:NUMBER" as a 32-bit value, "s:TEXT" as a CString, "T:TEXT" as a
// text from a second thread, "M:N" 50 lines from each of N threads at once,
// "e:SOURCE" an event under that source (CNTEvent traces into this file:
// the program links cvxshared_tracefile).
#include "DebugOut.h"
#include "NTEvent.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strncmp(a, "t:", 2)) {
            CDebugOut::Trace(a + 2);
        } else if (!std::strncmp(a, "n:", 2)) {
            CDebugOut::Trace(static_cast<DWORD>(std::strtoul(a + 2, nullptr, 0)));
        } else if (!std::strncmp(a, "s:", 2)) {
            CDebugOut::Trace(CString(a + 2));
        } else if (!std::strncmp(a, "T:", 2)) {
            std::thread([a] { CDebugOut::Trace(a + 2); }).join();
        } else if (!std::strncmp(a, "M:", 2)) {
            std::vector<std::thread> threads;
            int n = std::atoi(a + 2);
            for (int t = 0; t < n; ++t)
                threads.emplace_back([t] {
                    for (int i = 0; i < 50; ++i)
                        CDebugOut::Trace(CString(("thread " + std::to_string(t) + " line " + std::to_string(i)).c_str()));
                });
            for (auto& th : threads) th.join();
        } else if (!std::strncmp(a, "e:", 2)) {
            CNTEvent ev(a + 2);
            ev.__LogEvent(EVENTLOG_INFORMATION_TYPE, 1234, 0, nullptr, 1, "x");
        } else {
            return 2;
        }
    }
    return 0;
}
