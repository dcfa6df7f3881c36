// Column kinds and index keys of the stand-in ESE. A key is a byte string
// whose memcmp order is the index order: each segment is self-delimiting,
// so a key made of the first n segments is a prefix of every matching key.
#pragma once

#include "EseDefs.h"

#include <string>

namespace ese {

bool IsLongType(JET_COLTYP type);   // long binary / long text
bool IsTextType(JET_COLTYP type);   // text / long text
bool IsKnownType(JET_COLTYP type);
// Size of a fixed-size column type, 0 for variable and long types.
size_t FixedSize(JET_COLTYP type);

// Appends one key segment; `value` null means a null column.
void AppendKeySegment(std::string& key, JET_COLTYP type, const std::string* value, bool descending);

// The smallest string greater than every string that starts with `key`;
// empty when there is none (all 0xFF).
std::string PrefixSuccessor(const std::string& key);

}  // namespace ese
