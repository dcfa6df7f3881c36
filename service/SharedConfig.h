// Writing the on-access block: the lists and texts in their fixed fields,
// and the whole copy of the configuration's on-access part. The numeric
// words are written without the mutex, the lists and texts only under it.
#pragma once

#include "ConfigObject.h"
#include "OnAccessBlock.h"

// Clears the 4096-byte list field and packs the entries, each with its NUL,
// while they fit; the first one that does not fit ends the list.
void WriteVsList(char* pField, const CStringList& list);
// Copies a text with its NUL into a field of cbField bytes, cut to fit.
void WriteVsText(char* pField, size_t cbField, const CString& str);

// The writer's side of the mutex: the handle, or null (traced) when it
// cannot be created or the wait ends.
HANDLE LockSharedConfig();
void UnlockSharedConfig(HANDLE hMutex);

// Copies the configuration's on-access part into the block. bResetFirst:
// the copy starts from the creation contents, so nothing another writer
// left in the block survives; it is built aside and written whole under the
// mutex, so a reader never sees the block reset. FALSE when an exception was
// caught or the lists and texts could not be written (no mutex: they are
// left for the next copy).
BOOL CopyConfigToBlock(CConfigObject& cfg, VSCONFIG* pBlock, BOOL bResetFirst);
