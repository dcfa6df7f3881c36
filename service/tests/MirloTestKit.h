// Installing and starting the scanning service from outside, as the
// installer and the service control manager do, and writing to its
// administration mailslot: shared by the service's own tests and the
// end-to-end scenario. One thread at a time.
#pragma once

#include <windows.h>

#include <string>

namespace mirlotest {

inline constexpr char kService[] = "Mirlo32Service";

// Runs "Mirlo32.exe install" from `folder` (ending in a backslash): the
// service registered with that program. Its exit code (-1: it did not run).
int Install(const std::string& folder);
// The service's program folder of this prefix (testkit::ProgramFolder).
std::string ProgramFolder();

// The service writes the store's Pestscan "Enabled" as the last step of its
// start: true once the value is there, false after `timeoutMs`.
bool WaitScanEnabled(DWORD timeoutMs = 60000);

// Writes the text with its NUL to "\\.\mailslot\TRSKUPDATE"; a slot that
// does not open or a failed write fails the running test.
void Send(const std::string& text);

}  // namespace mirlotest
