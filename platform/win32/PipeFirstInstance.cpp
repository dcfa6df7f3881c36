// Named pipes created as the first instance: Windows fails CreateNamedPipe
// with FILE_FLAG_FIRST_PIPE_INSTANCE when a pipe of that name exists (so a
// process that created it first, with an access list of its own, is never
// taken for the server); Wine ignores the flag and adds an instance to the
// other process's pipe. Here the new instance is counted once made: more
// than one, and it is closed again and the call fails with Windows' error.
#include "ImportReplace.h"

extern "C" __attribute__((used)) const int cvx_win32_anchor_firstpipe __asm__("cvx_win32_anchor_firstpipe") = 0;

namespace {

HANDLE WINAPI CvxCreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outSize,
                                  DWORD inSize, DWORD timeoutMs, LPSECURITY_ATTRIBUTES sa)
{
    static auto real = CvxSystemFn<decltype(&CvxCreateNamedPipeA)>("kernel32.dll", "CreateNamedPipeA");
    if (!real) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = real(name, openMode, pipeMode, maxInstances, outSize, inSize, timeoutMs, sa);
    if (h == INVALID_HANDLE_VALUE || !(openMode & FILE_FLAG_FIRST_PIPE_INSTANCE)) return h;
    DWORD instances = 0;
    if (GetNamedPipeHandleStateA(h, nullptr, &instances, nullptr, nullptr, nullptr, 0) && instances == 1) return h;
    CloseHandle(h);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

CVX_REPLACE_IMPORT(CreateNamedPipeA, 32, CvxCreateNamedPipeA)
