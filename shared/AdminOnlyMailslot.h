// A mailslot that only the local system account, the Administrators group
// and the creating process's own account may write to: the scanning
// service's administration mailslot and the version page's reply mailslot.
// Thread-safe.
#pragma once

#include <windows.h>

#include <string>

// "D:P(A;;GA;;;SY)(A;;GA;;;BA)" and the process's own account, as SDDL.
std::string CvxAdminOnlySddl();
// CreateMailslotA with that access list; INVALID_HANDLE_VALUE and the error
// when the list or the mailslot cannot be made.
HANDLE CvxCreateAdminOnlyMailslot(LPCSTR pszName, DWORD dwMaxMessage, DWORD dwReadTimeout);
