// The address book's modal address dialog (IAddrBook::Address): the
// visible recipients of the global address list in a list box, chosen ones
// handed back as an address list. Runs on the caller's thread, which it
// blocks until the dialog ends.
#pragma once

#include "AddrBookDir.h"

#include <mapix.h>

namespace ab {

// Control ids (for the caller's tests): the list of names, the title of the
// recipient well, OK (IDOK) and Cancel (IDCANCEL).
inline constexpr int kAddressListId = 1001;
inline constexpr int kAddressWellTitleId = 1002;

// S_OK with the chosen entries (none when nothing was chosen) in a new
// address list; MAPI_E_USER_CANCEL on Cancel; MAPI_E_NO_SUPPORT for a
// modeless dialog.
HRESULT RunAddressDialog(HWND parent, const ADRPARM& params, const std::vector<DirObject>& entries,
                         LPADRLIST* out);

}  // namespace ab
