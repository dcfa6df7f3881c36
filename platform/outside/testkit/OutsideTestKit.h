// Helpers of the tests of the outside components and of the programs that
// use them: the generic test kit's folders, files and programs under this
// kit's names, the EICAR test file and the engine's text test signature,
// the scanning engine pointed at the test's daemon and an install folder of
// the scan DLLs. One thread at a time.
#pragma once
#include <windows.h>

#include <string>

#include "TestKit.h"

namespace outsidetest {

using testkit::BinDir;
using testkit::NewFolder;
using testkit::ReadWholeFile;
using testkit::RunCaptured;
using testkit::RunResult;
using testkit::WriteWholeFile;

// The EICAR test file.
std::string Eicar();

// The pattern of the engine's text test signature ("Torscan-Text-Test"):
// braces, backslashes and a line break, which an RTF body carries escaped.
std::string TextTestSignature();

// Gives the engine (Torscan32) of every process of the machine the test's
// scanning daemon (CVX_CLAMD, CVX_CLAMD_DB of this process, see tools/clamd)
// through its registry values, for programs that do not inherit this
// environment (services). False, with the variable's name in *missing, when
// one is not set.
bool UseTestDaemon(std::string* missing);

// A fresh install folder under the temporary folder holding the body-scan
// DLL CvxBS.dll, the engine Torscan32.dll and its DAT set; ends in "\".
std::string ScanInstallFolder(const std::string& name);

}  // namespace outsidetest
