// The Jet entry points the store uses, bound by name from "Ese.Dll" at each
// start: the library is loaded by its bare name, so the copy in the system
// folder is the one used (the ESE shim's swap relies on that). The names are
// the decorated stdcall forms every ESE library of the store exports.
// Bind once, then call from any thread the caller serialises.
#pragma once
#include <windows.h>
// The toolchain's header declares its newer functions only from this level.
#ifndef JET_VERSION
#define JET_VERSION 0x0600
#endif
#include <esent.h>

// Option values the toolchain's header leaves out (the Jet interface's values).
#ifndef JET_bitNewKey
#define JET_bitNewKey 0x00000001
#endif
#ifndef JET_bitSeekEQ
#define JET_bitSeekEQ 0x00000001
#endif
#ifndef JET_bitIndexPrimary
#define JET_bitIndexPrimary 0x00000002
#endif
#ifndef JET_prepInsert
#define JET_prepInsert 0
#endif
#ifndef JET_prepReplace
#define JET_prepReplace 2
#endif
#ifndef JET_bitSetOverwriteLV
#define JET_bitSetOverwriteLV 0x00000004
#endif
#ifndef JET_bitSetSizeLV
#define JET_bitSetSizeLV 0x00000008
#endif

#include <string>

struct JetApi {
    typedef JET_ERR(JET_API* Init)(JET_INSTANCE*);
    typedef JET_ERR(JET_API* Term)(JET_INSTANCE);
    typedef JET_ERR(JET_API* BeginSession)(JET_INSTANCE, JET_SESID*, const char*, const char*);
    typedef JET_ERR(JET_API* EndSession)(JET_SESID, JET_GRBIT);
    typedef JET_ERR(JET_API* CreateDatabase)(JET_SESID, const char*, const char*, JET_DBID*, JET_GRBIT);
    typedef JET_ERR(JET_API* AttachDatabase)(JET_SESID, const char*, JET_GRBIT);
    typedef JET_ERR(JET_API* OpenDatabase)(JET_SESID, const char*, const char*, JET_DBID*, JET_GRBIT);
    typedef JET_ERR(JET_API* CloseDatabase)(JET_SESID, JET_DBID, JET_GRBIT);
    typedef JET_ERR(JET_API* CreateTable)(JET_SESID, JET_DBID, const char*, unsigned long, unsigned long,
                                          JET_TABLEID*);
    typedef JET_ERR(JET_API* AddColumn)(JET_SESID, JET_TABLEID, const char*, const JET_COLUMNDEF*, const void*,
                                        unsigned long, JET_COLUMNID*);
    typedef JET_ERR(JET_API* CreateIndex)(JET_SESID, JET_TABLEID, const char*, JET_GRBIT, const char*,
                                          unsigned long, unsigned long);
    typedef JET_ERR(JET_API* OpenTable)(JET_SESID, JET_DBID, const char*, const void*, unsigned long, JET_GRBIT,
                                        JET_TABLEID*);
    typedef JET_ERR(JET_API* CloseTable)(JET_SESID, JET_TABLEID);
    typedef JET_ERR(JET_API* GetTableColumnInfo)(JET_SESID, JET_TABLEID, const char*, void*, unsigned long,
                                                 unsigned long);
    typedef JET_ERR(JET_API* BeginTransaction)(JET_SESID);
    typedef JET_ERR(JET_API* CommitTransaction)(JET_SESID, JET_GRBIT);
    typedef JET_ERR(JET_API* Rollback)(JET_SESID, JET_GRBIT);
    typedef JET_ERR(JET_API* PrepareUpdate)(JET_SESID, JET_TABLEID, unsigned long);
    typedef JET_ERR(JET_API* SetColumn)(JET_SESID, JET_TABLEID, JET_COLUMNID, const void*, unsigned long,
                                        JET_GRBIT, JET_SETINFO*);
    typedef JET_ERR(JET_API* Update)(JET_SESID, JET_TABLEID, void*, unsigned long, unsigned long*);
    typedef JET_ERR(JET_API* RetrieveColumn)(JET_SESID, JET_TABLEID, JET_COLUMNID, void*, unsigned long,
                                             unsigned long*, JET_GRBIT, JET_RETINFO*);
    typedef JET_ERR(JET_API* Move)(JET_SESID, JET_TABLEID, long, JET_GRBIT);
    typedef JET_ERR(JET_API* SetCurrentIndex)(JET_SESID, JET_TABLEID, const char*);
    typedef JET_ERR(JET_API* MakeKey)(JET_SESID, JET_TABLEID, const void*, unsigned long, JET_GRBIT);
    typedef JET_ERR(JET_API* Seek)(JET_SESID, JET_TABLEID, JET_GRBIT);
    typedef JET_ERR(JET_API* Delete)(JET_SESID, JET_TABLEID);

    Init init = nullptr;
    Term term = nullptr;
    BeginSession beginSession = nullptr;
    EndSession endSession = nullptr;
    CreateDatabase createDatabase = nullptr;
    AttachDatabase attachDatabase = nullptr;
    OpenDatabase openDatabase = nullptr;
    CloseDatabase closeDatabase = nullptr;
    CreateTable createTable = nullptr;
    AddColumn addColumn = nullptr;
    CreateIndex createIndex = nullptr;
    OpenTable openTable = nullptr;
    CloseTable closeTable = nullptr;
    GetTableColumnInfo getTableColumnInfo = nullptr;
    BeginTransaction beginTransaction = nullptr;
    CommitTransaction commitTransaction = nullptr;
    Rollback rollback = nullptr;
    PrepareUpdate prepareUpdate = nullptr;
    SetColumn setColumn = nullptr;
    Update update = nullptr;
    RetrieveColumn retrieveColumn = nullptr;
    Move move = nullptr;
    SetCurrentIndex setCurrentIndex = nullptr;
    MakeKey makeKey = nullptr;
    Seek seek = nullptr;
    Delete del = nullptr;

    HMODULE module = nullptr;

    // Loads the library and binds every entry; false with `missing` set to
    // the first name that did not resolve (or the library name).
    bool Bind(const char* library, std::string& missing);
    void Unbind();
};
