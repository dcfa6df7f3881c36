// The class library's non-template collections (lists, arrays).
#pragma once

#include "afx.h"
#include "cvxmfc/Coll.h"
