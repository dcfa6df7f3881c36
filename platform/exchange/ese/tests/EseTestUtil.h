// Test helpers for Ese.Dll: the library bound by name as the store binds it,
// a fresh folder per test, and a small table in the store's column kinds.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EseBinding.h"
#include "TestKit.h"

namespace esetest {

inline ese::EseFunctions& Jet()
{
    static ese::EseFunctions f = [] {
        ese::EseFunctions b;
        b.Bind(LoadLibraryA("Ese.Dll"));
        return b;
    }();
    return f;
}

inline std::string FreshFolder() { return testkit::NewFolder("esetest"); }

inline std::string Bytes(const void* p, size_t n)
{
    return std::string(static_cast<const char*>(p), n);
}

// Columns of the test table "MSG", one of each kind the store uses.
struct MsgColumns {
    JET_COLUMNID subject = 0;  // "S70" long text
    JET_COLUMNID sender = 0;   // "N67b6" long binary
    JET_COLUMNID size = 0;     // "Le08" long
    JET_COLUMNID id = 0;       // "Q674a" currency
    JET_COLUMNID kind = 0;     // "B1" unsigned byte
    JET_COLUMNID names = 0;    // "Sx" multi-valued tagged text
};

// An instance with one session on a database of its own.
class EseFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Jet().Bind(LoadLibraryA("Ese.Dll")));
        path_ = FreshFolder() + "Priv.edb";
        Start(true);
    }

    void TearDown() override { Stop(); }

    void Start(bool create)
    {
        inst_ = 0;
        ASSERT_EQ(Jet().Init(&inst_), JET_errSuccess);
        ASSERT_EQ(Jet().BeginSession(inst_, &ses_, "", ""), JET_errSuccess);
        if (create) {
            ASSERT_EQ(Jet().CreateDatabase(ses_, path_.c_str(), nullptr, &db_, 0), JET_errSuccess);
        } else {
            ASSERT_GE(Jet().AttachDatabase(ses_, path_.c_str(), 0), JET_errSuccess);
            ASSERT_EQ(Jet().OpenDatabase(ses_, path_.c_str(), nullptr, &db_, 0), JET_errSuccess);
        }
    }

    void Stop()
    {
        if (inst_)
            Jet().Term(inst_);
        inst_ = 0;
    }

    void Restart()
    {
        Stop();
        Start(false);
    }

    JET_COLUMNID AddColumn(JET_TABLEID t, const char* name, JET_COLTYP type, JET_GRBIT grbit = 0)
    {
        JET_COLUMNDEF def{};
        def.cbStruct = sizeof(def);
        def.coltyp = type;
        def.grbit = grbit;
        JET_COLUMNID id = 0;
        EXPECT_EQ(Jet().AddColumn(ses_, t, name, &def, nullptr, 0, &id), JET_errSuccess) << name;
        return id;
    }

    // "MSG" with the index "IdIndex" (kind, id) like the store's attachment index.
    JET_TABLEID CreateMsgTable()
    {
        JET_TABLEID t = 0;
        EXPECT_EQ(Jet().CreateTable(ses_, db_, "MSG", 0, 100, &t), JET_errSuccess);
        cols_.subject = AddColumn(t, "S70", JET_coltypLongText);
        cols_.sender = AddColumn(t, "N67b6", JET_coltypLongBinary);
        cols_.size = AddColumn(t, "Le08", JET_coltypLong);
        cols_.id = AddColumn(t, "Q674a", JET_coltypCurrency);
        cols_.kind = AddColumn(t, "B1", JET_coltypUnsignedByte);
        cols_.names = AddColumn(t, "Sx", JET_coltypText, JET_bitColumnTagged | JET_bitColumnMultiValued);
        static const char key[] = "+B1\0+Q674a\0";
        EXPECT_EQ(Jet().CreateIndex(ses_, t, "IdIndex", JET_bitIndexUnique, key, sizeof(key), 100),
                  JET_errSuccess);
        return t;
    }

    JET_TABLEID Open(JET_SESID ses, const char* name = "MSG")
    {
        JET_DBID db = 0;
        EXPECT_EQ(Jet().OpenDatabase(ses, path_.c_str(), nullptr, &db, 0), JET_errSuccess);
        JET_TABLEID t = 0;
        EXPECT_EQ(Jet().OpenTable(ses, db, name, nullptr, 0, 0, &t), JET_errSuccess);
        return t;
    }

    // Inserts a row with an id, a subject and a size; returns JetUpdate's result.
    JET_ERR InsertRow(JET_SESID ses, JET_TABLEID t, long long id, const std::string& subject, long size = 0)
    {
        EXPECT_EQ(Jet().PrepareUpdate(ses, t, JET_prepInsert), JET_errSuccess);
        unsigned char kind = 0;
        EXPECT_EQ(Jet().SetColumn(ses, t, cols_.kind, &kind, 1, 0, nullptr), JET_errSuccess);
        EXPECT_EQ(Jet().SetColumn(ses, t, cols_.id, &id, 8, 0, nullptr), JET_errSuccess);
        EXPECT_EQ(Jet().SetColumn(ses, t, cols_.subject, subject.data(), ULONG(subject.size()), 0, nullptr),
                  JET_errSuccess);
        EXPECT_EQ(Jet().SetColumn(ses, t, cols_.size, &size, 4, 0, nullptr), JET_errSuccess);
        JET_ERR err = Jet().Update(ses, t, nullptr, 0, nullptr);
        if (err < 0)
            Jet().PrepareUpdate(ses, t, JET_prepCancel);
        return err;
    }

    JET_ERR SeekId(JET_SESID ses, JET_TABLEID t, long long id)
    {
        EXPECT_EQ(Jet().SetCurrentIndex(ses, t, "IdIndex"), JET_errSuccess);
        unsigned char kind = 0;
        EXPECT_EQ(Jet().MakeKey(ses, t, &kind, 1, JET_bitNewKey), JET_errSuccess);
        EXPECT_EQ(Jet().MakeKey(ses, t, &id, 8, 0), JET_errSuccess);
        return Jet().Seek(ses, t, JET_bitSeekEQ);
    }

    std::string Text(JET_SESID ses, JET_TABLEID t, JET_COLUMNID col, JET_GRBIT grbit = 0)
    {
        char buf[4096];
        unsigned long got = 0;
        JET_ERR err = Jet().RetrieveColumn(ses, t, col, buf, sizeof(buf), &got, grbit, nullptr);
        if (err != JET_errSuccess)
            return "<" + std::to_string(err) + ">";
        return std::string(buf, got);
    }

    // Subjects of every row in the order of the current index.
    std::vector<std::string> Subjects(JET_SESID ses, JET_TABLEID t)
    {
        std::vector<std::string> out;
        for (JET_ERR err = Jet().Move(ses, t, JET_MoveFirst, 0); err == JET_errSuccess;
             err = Jet().Move(ses, t, JET_MoveNext, 0))
            out.push_back(Text(ses, t, cols_.subject));
        return out;
    }

    std::string path_;
    JET_INSTANCE inst_ = 0;
    JET_SESID ses_ = 0;
    JET_DBID db_ = 0;
    MsgColumns cols_;
};

}  // namespace esetest
