// Folders the shim's tests work in: the build's program folder, the system
// folder and fresh temporary folders (each ending in "\"), from the test kit.
#pragma once

#include <windows.h>

#include <string>

#include "TestKit.h"

inline std::string BinFolder() { return testkit::BinDir(); }

inline std::string SystemFolder() { return testkit::SystemDir(); }

inline std::string NewFolder(const char* stem) { return testkit::NewFolder(stem); }
