// Helpers of the diagnostics tests: programs of the build beside the test,
// run in this prefix and waited for; product registry values; files of a
// folder. One thread at a time.
#pragma once

#include <windows.h>
#include <string>
#include <vector>

namespace diagtest {

// The folder of the running test program.
std::string BinDir();
// Runs BinDir()\program with the arguments; its exit code, or -1 when it
// could not start or did not end within two minutes. *pid gets its id.
int RunProgram(const std::string& program, const std::string& args, DWORD* pid = nullptr, DWORD* tid = nullptr);
// A fresh, empty folder under the temporary folder.
std::string NewFolder(const std::string& stem);
// The names of the files in a folder that match a pattern ("CVX*.tmp").
std::vector<std::string> FilesIn(const std::string& folder, const std::string& pattern);
std::string ReadFile(const std::string& path);

// Values of HKLM\<product key>.
void SetProductDword(const char* name, DWORD value);
void SetProductString(const char* name, const std::string& value);
void DeleteProductValue(const char* name);

} // namespace diagtest
