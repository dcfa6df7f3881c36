// A second engine holder for the update-cycle test: loads CvxBS.dll from the
// install folder given (without its trailing backslash), initialises a
// client, sets the event named by its second argument, and terminates the
// client when the event named by its third is set.
#include "BsCaller.h"
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    std::string install = std::string(argv[1]) + "\\";
    BsDll dll;
    DLLConfig* client = nullptr;
    // As the shim does: an engine mutex shared with its other scan DLL.
    HANDLE engineMutex = CreateMutexA(nullptr, FALSE, nullptr);
    if (!dll.Load(install) || dll.pfnInit2((install + "cvxvs.dll").c_str(), "", &g_support, engineMutex, &client))
        return 3;
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
    HANDLE stop = OpenEventA(SYNCHRONIZE, FALSE, argv[3]);
    if (!ready || !stop)
        return 4;
    SetEvent(ready);
    WaitForSingleObject(stop, INFINITE);
    dll.pfnTerm(client);
    return 0;
}
