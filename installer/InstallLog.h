// The set-up's two plain-text logs for the administrator: CInstallLog
// ("Install.log", or "Repair.log" on an installed product, in the install
// folder) and CUninstLog ("CvxUinst.log" in the set-up temporary folder).
// Each holds one process-wide file, opened (emptied) by its first Write and
// closed by the holder's destructor; every line is flushed at once and
// also sent to the running action's installer log. Installer thread only.
#pragma once

#include <afx.h>

class CInstallLog {
public:
    ~CInstallLog();
    static void Write(LPCSTR pszText);
};

class CUninstLog {
public:
    ~CUninstLog();
    static void Write(LPCSTR pszText);
};

#define CVX_INSTALL_LOG "Install.log"
#define CVX_REPAIR_LOG "Repair.log"
#define CVX_UNINSTALL_LOG "CvxUinst.log"
