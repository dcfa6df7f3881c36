// The body-scan service "GadrelinService" as its controllers see it: its
// names, the installation the product's installer makes, and the journal the
// program keeps for tests. Win32 only; one thread at a time.
#pragma once
#include <windows.h>
#include "ServiceNames.h"

#include <string>

namespace gadrelin {

inline constexpr char kServiceName[] = CVX_BODYSCAN_SERVICE;
inline constexpr char kDisplayName[] = CVX_BODYSCAN_DISPLAY_NAME;
inline constexpr char kProgramName[] = CVX_BODYSCAN_PROGRAM;
// The program appends one line per state it reaches to this file beside
// itself ("start", "running", "paused", "continued", "stopping", "stopped")
// and releases the semaphore kJournalSemaphore once per line.
inline constexpr char kJournalName[] = "Gadrelin.journal";
inline constexpr char kJournalSemaphore[] = "Local\\" CVX_BODYSCAN_SERVICE "Journal";
// Test hooks, DWORD values under the service's "Parameters" key: non-zero
// keeps the service in START_PENDING (or, on a stop, in STOP_PENDING) until
// its process is ended or the value is deleted (looked at every second), for
// tests of callers that must bound their waits or wait out a slow service.
inline constexpr char kParametersKey[] = "SYSTEM\\CurrentControlSet\\Services\\" CVX_BODYSCAN_SERVICE "\\Parameters";
inline constexpr char kHoldStartPending[] = "TestHoldStartPending";
inline constexpr char kHoldStopPending[] = "TestHoldStopPending";
// The store monitor workers the service starts when it runs: the worker
// program (REG_SZ) and one "first,last,list file" entry per worker
// (REG_MULTI_SZ). Each line a worker sends is journalled as
// "monitor <first>: <line>"; a stop sets each worker's stop event and waits
// for it.
inline constexpr char kMonitorProgram[] = "MonitorProgram";
inline constexpr char kMonitorRanges[] = "MonitorRanges";
// A worker that ends without being told to stop is started again with the
// same range and list (journalled "monitor <first> ended without being
// stopped", then "monitor <first> restarted"; each start journals "monitor
// <first> started, process <pid>"), after a delay from this DWORD (ms, 1000
// when absent) that doubles while it keeps ending, at most the second DWORD
// (5 when absent) times a minute ("monitor <first> restart cap reached").
inline constexpr char kRestartDelayMs[] = "RestartDelayMs";
inline constexpr char kRestartsPerMinute[] = "RestartsPerMinute";

// Copies Gadrelin.exe from `fromFolder` into `programFolder` (both ending in a
// backslash) and creates the service as the installer does: own process,
// demand start, normal error control, no dependencies, the local system
// account. An existing service of the name is stopped and deleted first.
// 0 or the Win32 error.
DWORD Install(const std::string& programFolder, const std::string& fromFolder);

// Stops and deletes the service; 0, or the Win32 error (1060 when there is none).
DWORD Remove();

}  // namespace gadrelin
