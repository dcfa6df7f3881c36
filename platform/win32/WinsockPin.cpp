// Winsock loaded a second time: in a process that unloaded ws2_32 (the last
// module importing it was freed) and loads it again, Wine hands out sockets
// that connect and send reject with WSAENOTSOCK. Modules are unloaded and
// loaded again around engine updates, so every module linking this library
// keeps ws2_32 loaded for good once it is there. Runs at module start-up.
#include <windows.h>

extern "C" __attribute__((used)) const int cvx_win32_anchor_winsock __asm__(
    "cvx_win32_anchor_winsock") = 0;

namespace {

struct WinsockPin {
    WinsockPin()
    {
        HMODULE h;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, "ws2_32.dll", &h);
    }
} g_pin;

} // namespace
