// Trace call of the configuration model: a printf-style line with the
// caller's file and line, handed to the shared layer's trace (DIAGTRACE).
// Tests may install a sink that also sees every formatted line. Thread-safe.
#pragma once

#include <afx.h>

void AFX_CDECL CvxConfigTrace(LPCSTR pszFile, int nLine, LPCSTR pszFormat, ...) CVX_PRINTF(3, 4);
#define CFGTRACE(...) ::CvxConfigTrace(__FILE__, __LINE__, __VA_ARGS__)

// The fixed exception report of a caught exception, traced.
void CvxConfigTraceException(CException* e, LPCSTR pszModule, int nLine);
void CvxConfigTraceUnknownException(LPCSTR pszModule, int nLine);

typedef void (*CvxConfigTraceSink)(LPCSTR pszText);
// Installs a sink (null removes it); returns the previous one.
CvxConfigTraceSink CvxSetConfigTraceSink(CvxConfigTraceSink pSink);

// Catches every exception of a method body: traces the fixed report and
// runs the handler's statement (a return of the failure value).
#define CFG_CATCH_ALL(module, onFailure) \
    catch (CException * e_) { \
        ::CvxConfigTraceException(e_, module, __LINE__); \
        e_->Delete(); \
        onFailure; \
    } catch (...) { \
        ::CvxConfigTraceUnknownException(module, __LINE__); \
        onFailure; \
    }
