// The class library's core: CObject and run-time classes, CString, the
// exceptions and the fixed exception report, the message-box path, files
// and archives, CTime and the CObject-based collections.
#pragma once

#include "cvxmfc/AfxBase.h"
#include "cvxmfc/String.h"
#include "cvxmfc/Object.h"
#include "cvxmfc/Exception.h"
#include "cvxmfc/ExceptionReport.h"
#include "cvxmfc/MessageBox.h"
#include "cvxmfc/WinAppState.h"
#include "cvxmfc/File.h"
#include "cvxmfc/Time.h"
#include "cvxmfc/Archive.h"
#include "cvxmfc/Coll.h"
