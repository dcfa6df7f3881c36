// The services an installation creates and the update service's defaults
// it writes: one table each, read by the installation and by its tests.
#pragma once

#include <windows.h>

#include "UpdateKey.h"

struct CvxServiceEntry {
    LPCSTR name;
    LPCSTR display;
    LPCSTR program;       // in the program folder
    LPCSTR dependencies;  // double-zero-terminated
    DWORD startType;      // on a server that is no cluster node
    DWORD clusterStartType;
};

// In the order of their creation.
extern const CvxServiceEntry kCvxServices[3];

// The "Update" key's defaults; a string is written with its NUL. The
// folder value is the program folder followed by the text.
struct CvxUpdateDefault {
    LPCSTR name;
    DWORD type;
    LPCSTR text;
    DWORD value;
    BOOL inProgramFolder;
};
extern const CvxUpdateDefault kCvxUpdateDefaults[12];

// The cluster resources' names of the scanning and update services.
#define CVX_SCAN_RESOURCE "Torvane Corvane for Exchange 5.5"
#define CVX_UPDATE_RESOURCE "Torvane Corvane On-Line Update"
