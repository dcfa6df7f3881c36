// A caller of CvxBS.dll in the form of the ESE shim and the store monitor
// worker: loads the DLL by path from an install folder of its own, passes
// its support-callback table (the item buffer's slots over the calling
// thread's current item) and hands over bodies. Shared by the tests of the DLL, its holder process, the store
// monitor worker, the ESE shim and the stand-in store.
#pragma once

#include "BodyScanApi.h"
#include "ScanDllLoad.h"
#include "ScanItemBuffer.h"
#include <string>

struct BsItem {
    ScanItemBuffer data;
    std::wstring name;  // whole, as the DLL gave it
    int reads = 0;
    void (*onReplace)() = nullptr;  // called before the item takes a new name
};

// The current item of the calling thread (the shim keeps one per thread),
// made on the thread's first use and never destroyed: a thread-local object
// with a destructor is not safe on threads that CreateThread started, whose
// thread-local storage may be freed before such destructors run.
extern thread_local BsItem& g_item;
extern DavodIruzSupport g_support;

// The build's bin folder (this program's folder), ending in "\".
std::string BsBinFolder();

// A fresh install folder under the temporary folder holding CvxBS.dll,
// Torscan32.dll and the DAT set; ends in "\".
std::string BsMakeInstallFolder(const char* name);

// Gives the engine of every process of the machine the test's scanning
// daemon (CVX_CLAMD, CVX_CLAMD_DB of this process) through its registry
// values, for programs that do not inherit this environment (services).
// False, with the variable's name in *missing, when one is not set.
bool BsUseTestDaemon(std::string* missing);

// The body-scan DLL as its callers load it, from the install folder.
struct BsDll : BodyScanDll {
    bool Load(const std::string& installFolder) { return SUCCEEDED(BodyScanDll::Load(installFolder, "CvxBS.dll")); }
};

// The EICAR test file, built from two halves.
std::string BsEicar();

// Sets the current item to the bytes.
void BsSetItem(const std::string& body);
std::string BsItemText();
