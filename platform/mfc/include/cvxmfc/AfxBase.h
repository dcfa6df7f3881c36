// Basic types and macros of the class library: POSITION, ASSERT/VERIFY/TRACE,
// calling-convention words. Every other class-library header starts here.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <oleauto.h>
#include <tchar.h>
#include <stddef.h>
#include <stdarg.h>

#ifndef AFXAPI
#define AFXAPI __stdcall
#endif
#ifndef AFX_CDECL
#define AFX_CDECL __cdecl
#endif
#define AFX_API
#define AFX_DATA
#define AFX_INLINE inline
#define AFX_STATIC static
#define AFX_STATIC_DATA static
#define AFX_NOVTABLE
#ifndef afx_msg
#define afx_msg
#endif

// A list position: opaque, only compared with NULL.
struct __POSITION {};
typedef __POSITION* POSITION;
#define BEFORE_START_POSITION ((POSITION)-1L)

// Checks are compiled out, as in a release build; VERIFY still evaluates.
#define ASSERT(f) ((void)0)
#define VERIFY(f) ((void)(f))
#define ASSERT_VALID(p) ((void)0)
#define ASSERT_KINDOF(c, p) ((void)0)
#define ASSERT_POINTER(p, type) ((void)0)
#define ASSERT_NULL_OR_POINTER(p, type) ((void)0)
#define DEBUG_ONLY(f) ((void)0)
#define UNUSED(x)
#define UNUSED_ALWAYS(x) ((void)(x))
#define DEBUG_NEW new

inline void AFX_CDECL AfxTrace(LPCSTR, ...) {}
#define TRACE 1 ? (void)0 : ::AfxTrace
#define TRACE0(s) ((void)0)
#define TRACE1(s, a) ((void)0)
#define TRACE2(s, a, b) ((void)0)
#define TRACE3(s, a, b, c) ((void)0)

// Printf-style checking for Format-like members (argument positions count
// the implicit `this` for members).
#define CVX_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))

#ifndef _countof
#define _countof(a) (sizeof(a) / sizeof((a)[0]))
#endif
