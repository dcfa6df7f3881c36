// Between the service replacements of this library: which service an
// SC_HANDLE stands for (remembered by the replaced OpenServiceA and
// CreateServiceA until CloseServiceHandle) and the rights it was opened with.
#pragma once
#include <windows.h>

#include <mutex>
#include <string>

bool CvxServiceOfHandle(SC_HANDLE h, std::string& name, DWORD& access);

// Held around every opening and closing of a manager or service handle:
// Wine now and then loses a handle of a process whose other
// threads open or close handles at the same time.
std::recursive_mutex& CvxServiceHandleLock();
