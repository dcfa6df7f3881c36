// Writes trace lines through CDebugOut, one per argument: "t:TEXT" as a
// text, "n:NUMBER" as a 32-bit value, "s:TEXT" as a CString, "T:TEXT" as a
// text from a second thread.
#include "DebugOut.h"

#include <cstdlib>
#include <cstring>
#include <thread>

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
        } else {
            return 2;
        }
    }
    return 0;
}
