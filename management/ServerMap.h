// The policy server's object map (the wrapper, then the memory block, which
// has no class object) and the replacements its registration scripts use.
#pragma once

#include "ExeModule.h"

const cvxatl::ObjectEntry* MarloCfgObjectMap();
size_t MarloCfgObjectMapSize();
// %APPID%, %CLSID_WRAPPER%, %CLSID_MEMBLOCK%, %LIBID% in braces.
void AddMarloCfgReplacements(cvxatl::Module& module);
