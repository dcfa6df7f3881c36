// Replacing a Win32 function for every caller in a module: the compiler calls
// a dllimport function through the pointer named by its import symbol
// ("__imp_Name" on x86_64, "__imp__Name@N" on i686, N = bytes of arguments).
// A static library linked before the system import libraries defines that
// pointer, so product code keeps calling the function by its own name.
// The replacement reaches the system's version through CvxSystemProc.
#pragma once
#include <windows.h>

#ifdef _WIN64
#define CVX_IMPORT_SYMBOL(name, argbytes) "__imp_" #name
#else
#define CVX_IMPORT_SYMBOL(name, argbytes) "__imp__" #name "@" #argbytes
#endif

// Bytes of arguments a __stdcall function pops on i686 (the N of "@N").
template <class R, class... A>
constexpr unsigned CvxStackBytes(R(WINAPI*)(A...))
{
    return (0u + ... + unsigned((sizeof(A) + 3) & ~size_t(3)));
}

#ifdef _WIN64
#define CVX_CHECK_ARGBYTES(impl, argbytes)
#else
#define CVX_CHECK_ARGBYTES(impl, argbytes)                                         \
    static_assert(CvxStackBytes(&impl) == argbytes, "wrong argument bytes for " #impl);
#endif

// Defines the import pointer of `name` to point at `impl`. A function the
// toolchain's header declares without dllimport (version.dll's) is called by
// its plain name as well: define that function itself too, or a caller
// pulls the import library's member and the link fails with a duplicate.
#define CVX_REPLACE_IMPORT(name, argbytes, impl)                                   \
    CVX_CHECK_ARGBYTES(impl, argbytes)                                             \
    extern "C" {                                                                   \
    __attribute__((used)) void* cvx_import_##name __asm__(                        \
        CVX_IMPORT_SYMBOL(name, argbytes)) = reinterpret_cast<void*>(&impl);       \
    }

// The system DLL's own export of `name`, or nullptr.
inline FARPROC CvxSystemProc(const char* dll, const char* name)
{
    HMODULE h = GetModuleHandleA(dll);
    if (!h) h = LoadLibraryA(dll);
    return h ? GetProcAddress(h, name) : nullptr;
}

// Typed form: auto real = CvxSystemFn<decltype(&GetTickCount)>("kernel32.dll", "GetTickCount");
template <class Fn>
inline Fn CvxSystemFn(const char* dll, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(CvxSystemProc(dll, name)));
}
