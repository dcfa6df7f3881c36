// Frame extensions: toolbars, status bars, rebars and dialog bars.
#pragma once

#include "afxwin.h"
#include "cvxmfc/ControlBars.h"
