// OLE automation helpers of the class library: COleDateTime.
#pragma once

#include "afx.h"
#include "cvxmfc/OleDateTime.h"
