// Pieces of the records' archive images shared by every serialisable record
// of the shared layer (configuration records, entry-id lists): the record's
// own class record and an entry id as a 32-bit count and its bytes. One
// thread per archive.
#pragma once

#include <afx.h>

// Writes the class record, or reads it and fails the load (CArchiveException,
// traced as "<name>::Serialize Class incompability exception %d") when it
// names another class or schema.
void CvxSerializeOwnClass(CArchive& ar, const CRuntimeClass* pClass, LPCSTR pszClassName);
void CvxStoreEntryID(CArchive& ar, const BYTE* p, ULONG cb);
// Replaces *p (new[]) and cb with the loaded id; a count of 0 gives no bytes.
void CvxLoadEntryID(CArchive& ar, BYTE*& p, ULONG& cb);
