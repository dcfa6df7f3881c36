// Between the service replacements of this library: which service an
// SC_HANDLE stands for (remembered by the replaced OpenServiceA and
// CreateServiceA until CloseServiceHandle) and the rights it was opened with.
#pragma once
#include <windows.h>

#include <string>

bool CvxServiceOfHandle(SC_HANDLE h, std::string& name, DWORD& access);
