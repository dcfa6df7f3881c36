// The outbreak pipe client (see OutbreakClient.h).
#include "OutbreakClient.h"

#include "OutbreakPipe.h"

namespace outbreak {

Exchange SendRequest(const std::string& request, const std::string& pipeName, DWORD waitMs)
{
    Exchange x;
    const DWORD start = GetTickCount();
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (;;) {
        pipe = CreateFileA(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) break;
        const DWORD error = GetLastError();
        const DWORD spent = GetTickCount() - start;
        if ((error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND) || spent >= waitMs) {
            x.error = error;
            return x;
        }
        // A busy pipe can be waited for; one that is not there yet (its server
        // still starting) gives nothing to wait on but time.
        if (error == ERROR_PIPE_BUSY)
            WaitNamedPipeA(pipeName.c_str(), waitMs - spent);
        else
            Sleep(50);
    }
    DWORD put = 0;
    if (!WriteFile(pipe, request.data(), DWORD(request.size()), &put, nullptr) || put != request.size()) {
        x.error = GetLastError();
        CloseHandle(pipe);
        return x;
    }
    // The reply ends where the server disconnects (an unknown command gets none).
    char buf[kReplyBuffer];
    DWORD got = 0;
    while (x.reply.size() <= kReplyBuffer && ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got)
        x.reply.append(buf, got);
    CloseHandle(pipe);
    return x;
}

}  // namespace outbreak
