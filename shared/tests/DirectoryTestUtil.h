// Test support: this machine's name and the stand-in directory service of
// the test's prefix, started and stopped through the service manager.
#pragma once

#include <string>

std::string ComputerName();
// Starts or stops a service of the test's prefix and waits (bounded) for
// the state it reports.
bool TestService(const char* pszName, bool bStart);
// The directory service "MSExchangeDS".
inline bool Directory(bool bStart) { return TestService("MSExchangeDS", bStart); }
