// Binding of the store's Jet entry points by their decorated names.
#include "JetApi.h"

namespace {
template <class Fn>
bool BindOne(HMODULE m, const char* name, Fn& fn, std::string& missing)
{
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name)));
    if (!fn && missing.empty()) missing = name;
    return fn != nullptr;
}
} // namespace

bool JetApi::Bind(const char* library, std::string& missing)
{
    missing.clear();
    module = LoadLibraryA(library);
    if (!module) {
        missing = library;
        return false;
    }
    bool ok = true;
    ok &= BindOne(module, "JetInit@4", init, missing);
    ok &= BindOne(module, "JetTerm@4", term, missing);
    ok &= BindOne(module, "JetBeginSession@16", beginSession, missing);
    ok &= BindOne(module, "JetEndSession@8", endSession, missing);
    ok &= BindOne(module, "JetCreateDatabase@20", createDatabase, missing);
    ok &= BindOne(module, "JetAttachDatabase@12", attachDatabase, missing);
    ok &= BindOne(module, "JetOpenDatabase@20", openDatabase, missing);
    ok &= BindOne(module, "JetCloseDatabase@12", closeDatabase, missing);
    ok &= BindOne(module, "JetCreateTable@24", createTable, missing);
    ok &= BindOne(module, "JetAddColumn@28", addColumn, missing);
    ok &= BindOne(module, "JetCreateIndex@28", createIndex, missing);
    ok &= BindOne(module, "JetOpenTable@28", openTable, missing);
    ok &= BindOne(module, "JetCloseTable@8", closeTable, missing);
    ok &= BindOne(module, "JetGetTableColumnInfo@24", getTableColumnInfo, missing);
    ok &= BindOne(module, "JetBeginTransaction@4", beginTransaction, missing);
    ok &= BindOne(module, "JetCommitTransaction@8", commitTransaction, missing);
    ok &= BindOne(module, "JetRollback@8", rollback, missing);
    ok &= BindOne(module, "JetPrepareUpdate@12", prepareUpdate, missing);
    ok &= BindOne(module, "JetSetColumn@28", setColumn, missing);
    ok &= BindOne(module, "JetUpdate@20", update, missing);
    ok &= BindOne(module, "JetRetrieveColumn@32", retrieveColumn, missing);
    ok &= BindOne(module, "JetMove@16", move, missing);
    ok &= BindOne(module, "JetSetCurrentIndex@12", setCurrentIndex, missing);
    ok &= BindOne(module, "JetMakeKey@20", makeKey, missing);
    ok &= BindOne(module, "JetSeek@12", seek, missing);
    ok &= BindOne(module, "JetDelete@8", del, missing);
    if (!ok) Unbind();
    return ok;
}

void JetApi::Unbind()
{
    if (module) FreeLibrary(module);
    *this = JetApi{};
}
