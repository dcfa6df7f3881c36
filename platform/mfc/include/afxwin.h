// Application and thread classes (CWinApp, CWinThread) and the window half
// of the class library. The window classes come from "cvxmfc/Wnd.h".
#pragma once

#include "afx.h"
#include "afxcoll.h"
#if __has_include("cvxmfc/CmdTarget.h")
#include "cvxmfc/CmdTarget.h"
#endif
#if __has_include("cvxmfc/WinApp.h")
#include "cvxmfc/WinApp.h"
#endif
#include "cvxmfc/Wnd.h"
