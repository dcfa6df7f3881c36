// The ACL helper library Permkit.Dll of the set-up: the package carries it
// in its Binary table and every full custom action loads it. Nothing of it
// is called yet; what the removal asks of it comes with the removal.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
