// Application and thread classes (CWinApp, CWinThread) and the window half
// of the class library, which "cvxmfc/Wnd.h" brings in.
#pragma once

#include "afx.h"
#include "afxcoll.h"
#include "cvxmfc/CmdTarget.h"
#include "cvxmfc/WinApp.h"
#include "cvxmfc/Wnd.h"
