// Resource ids of MarloCfg.exe.
#pragma once

#define IDS_PROJNAME 100
#define IDR_MarloCfg 100
#define IDR_CVXCONFIGWRAPPER 102
#define IDR_CVXCONFIGMEMBLOCK 103
#define IDR_CVXTASKWRAPPER 104
