// The entry of a DLL built on CWinApp (linked in through cvxmfc_dllmain).
#include "cvxmfc/WinApp.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) { return CvxDllMain(hInstance, dwReason); }
