// A typed table of the Jet entry points that Ese.Dll implements, bound by
// their decorated names ("JetInit@4") from a loaded module, the way the
// store and the shim bind them. Header-only; a bound table is read-only and
// may be shared by threads.
#pragma once

#include "EseDefs.h"

// X(field, prototype in <esent.h>, argument bytes)
#define ESE_BOUND_FUNCTIONS(X) \
    X(AddColumn, JetAddColumnA, 28) \
    X(AttachDatabase2, JetAttachDatabase2A, 16) \
    X(AttachDatabase, JetAttachDatabaseA, 12) \
    X(BeginSession, JetBeginSessionA, 16) \
    X(BeginTransaction, JetBeginTransaction, 4) \
    X(CloseDatabase, JetCloseDatabase, 12) \
    X(CloseTable, JetCloseTable, 8) \
    X(CommitTransaction, JetCommitTransaction, 8) \
    X(CreateDatabase2, JetCreateDatabase2A, 20) \
    X(CreateDatabase, JetCreateDatabaseA, 20) \
    X(CreateIndex2, JetCreateIndex2A, 16) \
    X(CreateIndex, JetCreateIndexA, 28) \
    X(CreateTable, JetCreateTableA, 24) \
    X(CreateTableColumnIndex, JetCreateTableColumnIndexA, 12) \
    X(Delete, JetDelete, 8) \
    X(DeleteColumn, JetDeleteColumnA, 12) \
    X(DeleteIndex, JetDeleteIndexA, 12) \
    X(DeleteTable, JetDeleteTableA, 12) \
    X(DetachDatabase, JetDetachDatabaseA, 8) \
    X(DupCursor, JetDupCursor, 16) \
    X(DupSession, JetDupSession, 8) \
    X(EndSession, JetEndSession, 8) \
    X(GetBookmark, JetGetBookmark, 20) \
    X(GetColumnInfo, JetGetColumnInfoA, 28) \
    X(GetCurrentIndex, JetGetCurrentIndexA, 16) \
    X(GetTableColumnInfo, JetGetTableColumnInfoA, 24) \
    X(GetVersion, JetGetVersion, 8) \
    X(GotoBookmark, JetGotoBookmark, 16) \
    X(Idle, JetIdle, 8) \
    X(IndexRecordCount, JetIndexRecordCount, 16) \
    X(Init, JetInit, 4) \
    X(MakeKey, JetMakeKey, 20) \
    X(Move, JetMove, 16) \
    X(OpenDatabase, JetOpenDatabaseA, 20) \
    X(OpenTable, JetOpenTableA, 28) \
    X(PrepareUpdate, JetPrepareUpdate, 12) \
    X(RenameTable, JetRenameTableA, 16) \
    X(RetrieveColumn, JetRetrieveColumn, 32) \
    X(RetrieveColumns, JetRetrieveColumns, 16) \
    X(RetrieveKey, JetRetrieveKey, 24) \
    X(Rollback, JetRollback, 8) \
    X(Seek, JetSeek, 12) \
    X(SetColumn, JetSetColumn, 28) \
    X(SetColumns, JetSetColumns, 16) \
    X(SetCurrentIndex2, JetSetCurrentIndex2A, 16) \
    X(SetCurrentIndex3, JetSetCurrentIndex3A, 20) \
    X(SetCurrentIndex, JetSetCurrentIndexA, 12) \
    X(SetIndexRange, JetSetIndexRange, 12) \
    X(SetSystemParameter, JetSetSystemParameterA, 20) \
    X(Term2, JetTerm2, 8) \
    X(Term, JetTerm, 4) \
    X(Update, JetUpdate, 20)

namespace ese {

struct EseFunctions {
#define ESE_FIELD(field, proto, bytes) decltype(&::proto) field = nullptr;
    ESE_BOUND_FUNCTIONS(ESE_FIELD)
#undef ESE_FIELD

    // True when every entry resolved; the names are the plain decorated ones.
    bool Bind(HMODULE module)
    {
        bool all = module != nullptr;
#define ESE_BIND(field, proto, bytes)                                                       \
    field = module ? reinterpret_cast<decltype(field)>(                                      \
                         reinterpret_cast<void*>(GetProcAddress(module, "Jet" #field "@" #bytes))) \
                   : nullptr;                                                               \
    all = all && field;
        ESE_BOUND_FUNCTIONS(ESE_BIND)
#undef ESE_BIND
        return all;
    }
};

}  // namespace ese
