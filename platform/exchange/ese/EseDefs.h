// The one include of <esent.h> for the stand-in ESE and its callers, and
// the Jet option bits and prepare kinds that the toolchain's header leaves
// out; each is defined only where the header has not, with the value the
// Jet interface gives it.
#pragma once

#include <windows.h>
// The toolchain's header only compiles from this version on.
#ifndef JET_VERSION
#define JET_VERSION 0x0600
#endif
#include <esent.h>


// Column definitions.
#ifndef JET_bitColumnFixed
#define JET_bitColumnFixed 0x00000001
#endif
#ifndef JET_bitColumnTagged
#define JET_bitColumnTagged 0x00000002
#endif
#ifndef JET_bitColumnNotNULL
// Update checks this bit, not SetColumn, so a column may stay empty while its row is being
// prepared; a default value satisfies it.
#define JET_bitColumnNotNULL 0x00000004
#endif
#ifndef JET_bitColumnVersion
#define JET_bitColumnVersion 0x00000008
#endif
#ifndef JET_bitColumnAutoincrement
// PrepareUpdate fills such a column for an insert with the highest value it finds plus one,
// starting from 1.
#define JET_bitColumnAutoincrement 0x00000010
#endif
#ifndef JET_bitColumnMultiValued
// SetColumn honours itagSequence for columns with this bit; for the others it writes value 1
// whatever the caller passes.
#define JET_bitColumnMultiValued 0x00000400
#endif
#ifndef JET_bitColumnEscrowUpdate
#define JET_bitColumnEscrowUpdate 0x00000800
#endif

// Index definitions.
#ifndef JET_bitIndexUnique
#define JET_bitIndexUnique 0x00000001
#endif
#ifndef JET_bitIndexPrimary
// A table takes one index with this bit. It implies unique keys and is the index a newly opened
// cursor starts on.
#define JET_bitIndexPrimary 0x00000002
#endif
#ifndef JET_bitIndexDisallowNull
#define JET_bitIndexDisallowNull 0x00000004
#endif
#ifndef JET_bitIndexIgnoreNull
#define JET_bitIndexIgnoreNull 0x00000008
#endif
#ifndef JET_bitIndexIgnoreAnyNull
// Drops a row from the index for a single null segment, whereas JET_bitIndexIgnoreNull needs the
// whole key to be null.
#define JET_bitIndexIgnoreAnyNull 0x00000020
#endif
#ifndef JET_bitIndexIgnoreFirstNull
#define JET_bitIndexIgnoreFirstNull 0x00000040
#endif

// JetMakeKey.
#ifndef JET_bitNewKey
#define JET_bitNewKey 0x00000001
#endif
#ifndef JET_bitStrLimit
// Makes the finished key stand after the entries that begin with it, so that none of them compares
// as equal.
#define JET_bitStrLimit 0x00000002
#endif
#ifndef JET_bitSubStrLimit
#define JET_bitSubStrLimit 0x00000004
#endif
#ifndef JET_bitNormalizedKey
#define JET_bitNormalizedKey 0x00000008
#endif
#ifndef JET_bitKeyDataZeroLength
// Without this bit MakeKey takes a length of 0 as null, not as an empty value.
#define JET_bitKeyDataZeroLength 0x00000010
#endif
#ifndef JET_bitFullColumnStartLimit
#define JET_bitFullColumnStartLimit 0x00000100
#endif
#ifndef JET_bitFullColumnEndLimit
#define JET_bitFullColumnEndLimit 0x00000200
#endif
#ifndef JET_bitPartialColumnStartLimit
#define JET_bitPartialColumnStartLimit 0x00000400
#endif
#ifndef JET_bitPartialColumnEndLimit
#define JET_bitPartialColumnEndLimit 0x00000800
#endif

// JetSetIndexRange.
#ifndef JET_bitRangeInclusive
#define JET_bitRangeInclusive 0x00000001
#endif
#ifndef JET_bitRangeUpperLimit
// Makes the key the upper bound of the range; without the bit it is the lower bound.
#define JET_bitRangeUpperLimit 0x00000002
#endif
#ifndef JET_bitRangeInstantDuration
// Tests the current row against the range and, if it lies inside, puts the former range back.
#define JET_bitRangeInstantDuration 0x00000004
#endif
#ifndef JET_bitRangeRemove
#define JET_bitRangeRemove 0x00000008
#endif

// JetSeek.
#ifndef JET_bitSeekEQ
#define JET_bitSeekEQ 0x00000001
#endif
#ifndef JET_bitSeekLT
#define JET_bitSeekLT 0x00000002
#endif
#ifndef JET_bitSeekLE
#define JET_bitSeekLE 0x00000004
#endif
#ifndef JET_bitSeekGE
#define JET_bitSeekGE 0x00000008
#endif
#ifndef JET_bitSeekGT
#define JET_bitSeekGT 0x00000010
#endif
#ifndef JET_bitSetIndexRange
#define JET_bitSetIndexRange 0x00000020
#endif

// JetMove.
#ifndef JET_bitMoveKeyNE
#define JET_bitMoveKeyNE 0x00000001
#endif

// JetPrepareUpdate.
#ifndef JET_prepInsert
#define JET_prepInsert 0
#endif
#ifndef JET_prepReplace
#define JET_prepReplace 2
#endif
#ifndef JET_prepCancel
// Also the resting value of a cursor's pending update in the engine: a kind equal to this means
// that nothing is prepared.
#define JET_prepCancel 3
#endif
#ifndef JET_prepReplaceNoLock
#define JET_prepReplaceNoLock 4
#endif
#ifndef JET_prepInsertCopy
#define JET_prepInsertCopy 5
#endif

// JetSetColumn.
#ifndef JET_bitSetAppendLV
#define JET_bitSetAppendLV 0x00000001
#endif
#ifndef JET_bitSetOverwriteLV
#define JET_bitSetOverwriteLV 0x00000004
#endif
#ifndef JET_bitSetSizeLV
#define JET_bitSetSizeLV 0x00000008
#endif
#ifndef JET_bitSetZeroLength
#define JET_bitSetZeroLength 0x00000020
#endif
#ifndef JET_bitSetRevertToDefaultValue
#define JET_bitSetRevertToDefaultValue 0x00000200
#endif

// JetRetrieveColumn.
#ifndef JET_bitRetrieveCopy
#define JET_bitRetrieveCopy 0x00000001
#endif
#ifndef JET_bitRetrieveFromIndex
#define JET_bitRetrieveFromIndex 0x00000002
#endif
#ifndef JET_bitRetrieveIgnoreDefault
#define JET_bitRetrieveIgnoreDefault 0x00000020
#endif

// Transactions and databases.
#ifndef JET_bitCommitLazyFlush
#define JET_bitCommitLazyFlush 0x00000001
#endif
#ifndef JET_bitRollbackAll
// Has the same value as JET_bitCommitLazyFlush; the two belong to different calls, so a bit has
// meaning just together with its call.
#define JET_bitRollbackAll 0x00000001
#endif
#ifndef JET_bitDbOverwriteExisting
#define JET_bitDbOverwriteExisting 0x00000200
#endif
