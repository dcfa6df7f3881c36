// Module-wide state of the class library that the application object and
// the window half share: instance and resource handles, the title and the
// owner window used by AfxMessageBox. Set at start-up, read afterwards.
#pragma once

#include "AfxBase.h"

HINSTANCE AFXAPI AfxGetInstanceHandle();

// The application's title for message boxes ("" before an application
// object exists), and the window that owns them (the main window, or none).
LPCSTR CvxAppTitle();
void CvxSetAppTitle(LPCSTR pszTitle);  // kept by the application object
HWND CvxMessageBoxOwner();

// The window half registers how to find the main window's handle.
void CvxSetMessageBoxOwnerHook(HWND (*pfnOwner)());

// Harmless forms of the module-state switch: one module state per module.
struct AFX_MODULE_STATE {
    HINSTANCE m_hCurrentInstanceHandle;
    HINSTANCE m_hCurrentResourceHandle;
};
AFX_MODULE_STATE* AFXAPI AfxGetModuleState();
AFX_MODULE_STATE* AFXAPI AfxGetStaticModuleState();
AFX_MODULE_STATE* AFXAPI AfxGetAppModuleState();
#define AFX_MANAGE_STATE(p) ((void)(p))
