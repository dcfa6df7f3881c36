// Helpers of the outside components' tests: programs of the build beside the
// test, run and waited for with their output captured; fresh folders; whole
// files; the EICAR test file and the engine's text test signature. One
// thread at a time.
#pragma once
#include <windows.h>

#include <string>

namespace outsidetest {

// The folder of the running test program, ending in a backslash.
std::string BinDir();

struct RunResult {
    int exitCode = -1;   // -1: it could not start or did not end in time
    std::string output;  // what it wrote to its standard output
};

// Runs the command line (a program and its arguments) and waits for its end.
RunResult RunCaptured(const std::string& commandLine, DWORD timeoutMs = 120000);

// A fresh, empty folder under the temporary folder, ending in a backslash.
std::string NewFolder(const std::string& stem);

std::string ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::string& bytes);

// The EICAR test file.
std::string Eicar();

// The pattern of the engine's text test signature ("Torscan-Text-Test"):
// braces, backslashes and a line break, which an RTF body carries escaped.
std::string TextTestSignature();

}  // namespace outsidetest
