// Property sheets and pages, and the file dialog.
#pragma once

#include "afxwin.h"
#include "cvxmfc/PropertySheet.h"
#if __has_include("cvxmfc/FileDialog.h")
#include "cvxmfc/FileDialog.h"
#endif
