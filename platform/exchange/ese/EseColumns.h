// Column conventions of the stand-in ESE for the store and the shim: the
// store names a column by a type letter and the MAPI property id in lower
// case hexadecimal ("S70", "N67b6", "Le08", "Q674a"), and picks its Jet
// type by the letter as below. Header-only constants; no state.
#pragma once

#include "EseDefs.h"

namespace ese {

// Letter -> Jet column type Ese.Dll stores and indexes. Long binary and long
// text have no size limit and take pieces (JET_SETINFO offsets, append,
// overwrite, resize); binary and text hold at most 255 bytes (cbMax when
// given); fixed types must be set with exactly their size.
//   "N" binary data       JET_coltypLongBinary
//   "S" text              JET_coltypLongText (8-bit or UTF-16 bytes, stored as given)
//   "L" 32-bit integer    JET_coltypLong (4 bytes, little endian)
//   "Q" 64-bit integer    JET_coltypCurrency (8 bytes, little endian)
//   "B" byte              JET_coltypUnsignedByte (key prefixes such as the
//                         attachment index's leading zero byte)
// Tagged and multi-valued columns (JET_bitColumnTagged|JET_bitColumnMultiValued)
// keep several values, addressed by itagSequence from 1.
inline JET_COLTYP ColumnTypeForLetter(char letter)
{
    switch (letter) {
    case 'N': return JET_coltypLongBinary;
    case 'S': return JET_coltypLongText;
    case 'L': return JET_coltypLong;
    case 'Q': return JET_coltypCurrency;
    case 'B': return JET_coltypUnsignedByte;
    default: return JET_coltypNil;
    }
}

}  // namespace ese
