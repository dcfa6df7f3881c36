// Checks of a self-relative security descriptor as the directory hands it
// over (outside input): every offset, size and entry lies inside the value,
// so the Win32 descriptor functions that follow never read past it.
// Portable C++ over a byte span; thread-safe (no state).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace cvxsd {

// True when the bytes hold one well-formed self-relative descriptor
// (revision 1, owner and group SIDs, and lists of revision 2 or 4 whose
// entries fit their list, each entry's SID inside the entry). *pWhy, when
// given, names the first fault.
bool IsWellFormedSelfRelative(std::span<const uint8_t> sd, std::string* pWhy = nullptr);

// True when the bytes start with one well-formed access list (its AclSize
// within the span); *pcbList gets that size.
bool IsWellFormedAcl(std::span<const uint8_t> acl, size_t* pcbList = nullptr, std::string* pWhy = nullptr);

}  // namespace cvxsd
