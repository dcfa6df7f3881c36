// One exchange on the outbreak pipe as the outbreak service makes it: open the
// pipe (waiting while it is busy or not there yet), write one request, read
// the reply until the server disconnects. Win32; safe on any thread.
#pragma once
#include <windows.h>

#include <string>

namespace outbreak {

struct Exchange {
    DWORD error = 0;    // 0, or why the pipe could not be opened or written
    std::string reply;  // every byte the server sent before it disconnected
};

// Waits at most `waitMs` for the pipe to accept the connection.
Exchange SendRequest(const std::string& request, const std::string& pipeName, DWORD waitMs);

}  // namespace outbreak
