// Test support: this machine's name and the stand-in directory service of
// the test's prefix, started and stopped through the service manager.
#pragma once

#include <string>

std::string ComputerName();
// Starts or stops "MSExchangeDS" and waits (bounded) for the state.
bool Directory(bool bStart);
