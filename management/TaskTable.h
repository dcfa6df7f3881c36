// The tasks this policy server started, by cookie (the program's process
// id): kind and process handle, held until FreeCookie. Holding the handle
// keeps the id from being reused by another process, so a cookie names only
// the program started for it, and cookies the server did not issue are
// refused. While a recorded program runs, the table holds a module lock, so
// the server stays for the later status and stop calls; once every recorded
// program has ended the server may leave (a cookie it then no longer knows
// reads as ended). Any thread.
#pragma once

#include <windows.h>

enum class TaskKind { Scan, Update };

// Records a started program; takes the process handle over (closed on
// failure too). false when the record could not be made.
bool RecordTask(DWORD dwCookie, HANDLE hProcess, TaskKind kind);
// Removes the record; false when the cookie is not recorded.
bool ForgetTask(DWORD dwCookie);
// The recorded kind; false for a cookie the server did not issue.
bool FindTask(DWORD dwCookie, TaskKind* pKind);
// A duplicate of the recorded process handle (the caller closes it); null
// for an unknown cookie.
HANDLE TaskProcess(DWORD dwCookie);
