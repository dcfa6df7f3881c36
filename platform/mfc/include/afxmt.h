// The class library's synchronisation objects.
#pragma once

#include "afx.h"
#include "cvxmfc/Sync.h"
