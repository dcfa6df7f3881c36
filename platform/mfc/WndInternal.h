// Per-thread state of the window half, shared by its source files only.
#pragma once

#include "cvxmfc/Wnd.h"
#include "HandleMap.h"

class CDialog;
class CPropertySheet;

struct CvxWndThreadState {
    CWnd* pWndInit = nullptr;            // window being created by CreateEx
    HHOOK hHookCbt = nullptr;
    CDialog* pDlgInit = nullptr;         // dialog being created by DoModal/Create
    CPropertySheet* pSheetInit = nullptr; // sheet being created
    MSG msgCur{};                        // message being dispatched
    HWND hWndLockoutNotify = nullptr;    // notifications ignored during UpdateData
};

CvxWndThreadState& CvxWndState();
CvxHandleMap<HWND, CWnd>& CvxWndMap();
