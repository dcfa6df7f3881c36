// Common controls: list and tree controls, image lists, spin buttons,
// progress bars, date-time pickers, tabs.
#pragma once

#include "afxwin.h"
#include "cvxmfc/Controls.h"
