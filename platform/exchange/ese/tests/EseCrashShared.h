// What the crash test and its child process share: the names of the
// progress mapping and event, the table they write, and a small in-process
// driver of the engine for setting up and checking a database file.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "EseEngine.h"

namespace esecrash {

inline constexpr char kProgressName[] = "Local\\EseCrashTest.Progress";
inline constexpr char kEventName[] = "Local\\EseCrashTest.Event";
// Each transaction writes two rows of this size, so its frame spans
// several writes of the file.
inline constexpr size_t kBlobSize = 700 * 1024;

struct Progress {
    volatile LONG committed;  // transactions the child saw commit
    volatile LONG torn;       // the child is stopped inside a torn write
};

inline std::string Blob(uint64_t id)
{
    return std::string(kBlobSize, char('a' + id % 26));
}

// The table "T": "Q1" currency id (unique index "ById"), "N2" long binary.
struct Db {
    ese::Engine& e = ese::Engine::Get();
    JET_INSTANCE inst = 0;
    JET_SESID ses = 0;
    JET_DBID db = 0;
    JET_TABLEID t = 0;
    JET_COLUMNID id = 0, blob = 0;

    JET_ERR Open(const std::string& path)
    {
        JET_ERR err;
        if ((err = e.Init(&inst)) < 0 || (err = e.BeginSession(inst, &ses)) < 0)
            return err;
        err = e.AttachDatabase(ses, path.c_str(), 0);
        if (err == JET_errFileNotFound) {
            if ((err = e.CreateDatabase(ses, path.c_str(), &db, 0)) < 0 ||
                (err = e.CreateTable(ses, db, "T", &t)) < 0)
                return err;
            JET_COLUMNDEF def{sizeof(def), 0, JET_coltypCurrency, 0, 0, 0, 0, 0, 0};
            if ((err = e.AddColumn(ses, t, "Q1", &def, nullptr, 0, &id)) < 0)
                return err;
            def.coltyp = JET_coltypLongBinary;
            if ((err = e.AddColumn(ses, t, "N2", &def, nullptr, 0, &blob)) < 0)
                return err;
            static const char key[] = "+Q1\0";
            if ((err = e.CreateIndex(ses, t, "ById", JET_bitIndexUnique, key, sizeof(key))) < 0)
                return err;
        } else {
            if (err < 0 || (err = e.OpenDatabase(ses, path.c_str(), &db, 0)) < 0 ||
                (err = e.OpenTable(ses, db, "T", &t)) < 0)
                return err;
            JET_COLUMNDEF def{};
            if ((err = e.GetTableColumnInfo(ses, t, "Q1", &def, sizeof(def), JET_ColInfo)) < 0)
                return err;
            id = def.columnid;
            if ((err = e.GetTableColumnInfo(ses, t, "N2", &def, sizeof(def), JET_ColInfo)) < 0)
                return err;
            blob = def.columnid;
        }
        return e.SetCurrentIndex(ses, t, "ById", 0);
    }

    void Close()
    {
        if (inst)
            e.Term(inst);
        inst = 0;
    }

    JET_ERR Insert(uint64_t rowId)
    {
        JET_ERR err;
        std::string data = Blob(rowId);
        if ((err = e.PrepareUpdate(ses, t, JET_prepInsert)) < 0 ||
            (err = e.SetColumn(ses, t, id, &rowId, 8, 0, nullptr)) < 0 ||
            (err = e.SetColumn(ses, t, blob, data.data(), ULONG(data.size()), 0, nullptr)) < 0)
            return err;
        return e.Update(ses, t, nullptr, 0, nullptr);
    }

    // Transaction n writes the rows 2n and 2n + 1.
    JET_ERR CommitPair(uint64_t n)
    {
        JET_ERR err;
        if ((err = e.BeginTransaction(ses)) < 0 || (err = Insert(2 * n)) < 0 || (err = Insert(2 * n + 1)) < 0)
            return err;
        return e.CommitTransaction(ses, 0);
    }

    // Every row id with whether its blob is intact.
    std::map<uint64_t, bool> Rows()
    {
        std::map<uint64_t, bool> rows;
        std::string buf(kBlobSize + 1, '\0');
        for (JET_ERR err = e.Move(ses, t, JET_MoveFirst, 0); err >= 0; err = e.Move(ses, t, JET_MoveNext, 0)) {
            uint64_t rowId = 0;
            unsigned long got = 0;
            e.RetrieveColumn(ses, t, id, &rowId, 8, &got, 0, nullptr);
            e.RetrieveColumn(ses, t, blob, buf.data(), ULONG(buf.size()), &got, 0, nullptr);
            rows[rowId] = got == kBlobSize && buf.compare(0, got, Blob(rowId)) == 0;
        }
        return rows;
    }
};

}  // namespace esecrash
