// Win32 side of the directory pipe: the client transaction (used by dapi.dll
// and dirtool.exe) and the service's bounded overlapped reads and writes.
// Every function is safe to call from any thread on its own handle.
#pragma once

#include "DirProtocol.h"

#include <windows.h>

namespace dir {

// One request and its reply on a fresh connection. 0, or the Win32 error
// (ERROR_FILE_NOT_FOUND: no service is listening; ERROR_INVALID_DATA: the
// reply was not a frame of this protocol).
DWORD PipeTransact(Op op, const std::vector<uint8_t>& payload, std::vector<uint8_t>& reply);

// Overlapped I/O on a server pipe instance; false on error, end of data,
// the stop event or the timeout.
bool PipeReadExact(HANDLE pipe, void* buf, size_t n, HANDLE stop, DWORD timeoutMs);
bool PipeWriteAll(HANDLE pipe, const void* buf, size_t n, HANDLE stop, DWORD timeoutMs);

}  // namespace dir
