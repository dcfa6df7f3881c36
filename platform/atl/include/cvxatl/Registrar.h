// Registration scripts (the registry script language of the class
// resources): keys in braces under a root ("HKCR", "HKLM", ...), "= s 'text'"
// for a key's default value, "val Name = s 'text'" or "= d 'number'" for
// named values, "NoRemove" for a key that unregistering keeps and
// "ForceRemove" for a key removed whole before it is written again.
// %NAME% stands for a replacement ("%%" for a per-cent sign). Plain text
// parsing; the registry calls are the caller's thread's.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cvxatl {

using Replacements = std::vector<std::pair<std::wstring, std::wstring>>;

// Parses and applies a script. E_INVALIDARG (DISP_E_EXCEPTION-free, nothing
// written) for a script that does not parse or names an unknown
// replacement; a registry failure as its HRESULT.
HRESULT ApplyRegistryScript(std::wstring_view script, const Replacements& replacements, bool bRegister);

}  // namespace cvxatl
