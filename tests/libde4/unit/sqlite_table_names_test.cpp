// The names of a database's tables as a connection keeps them: read once,
// told of each table a load drops and creates, put back when the load is
// rolled back, and read again when another connection changed the schema.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>

#include "error.h"
#include "writers/sql_sqlite.h"
#include "scratch_dir.h"

namespace libde4 {
namespace {

using de4unit::ScratchDir;

TEST(SqliteTableNames, PutBackWhatARolledBackLoadChanged) {
    SqliteTableNames names;
    names.AddRow("Sales", true, 40);
    names.AddRow("sales_index", false, 30);  // an index: no table, but schema bytes
    names.Read(7);
    ASSERT_TRUE(names.Of(7));
    EXPECT_FALSE(names.Of(8));
    EXPECT_EQ(names.Find("SALES"), "Sales");
    EXPECT_EQ(names.Find("sales_index"), std::nullopt);
    const size_t bytes = names.schemaBytes();
    EXPECT_GT(bytes, size_t{70});

    // Replaced under another case, then rolled back.
    const SqliteTableNames::Saved replaced = names.Save("SALES");
    names.Dropped("Sales");
    names.Created("SALES", 50, 9);
    EXPECT_EQ(names.Find("sales"), "SALES");
    EXPECT_TRUE(names.Of(9));
    EXPECT_GT(names.schemaBytes(), bytes);
    names.Restore(replaced);
    EXPECT_EQ(names.Find("sales"), "Sales");
    EXPECT_TRUE(names.Of(7));

    // A new table rolled back is gone again.
    const SqliteTableNames::Saved added = names.Save("Stock");
    names.Created("Stock", 50, 8);
    EXPECT_EQ(names.Find("STOCK"), "Stock");
    names.Restore(added);
    EXPECT_EQ(names.Find("STOCK"), std::nullopt);

    names.Forget();
    EXPECT_FALSE(names.Of(7));
    names.Clear();
    EXPECT_EQ(names.Find("Sales"), std::nullopt);
    EXPECT_EQ(names.schemaBytes(), 0u);
}

SqlTableSpec Table(const std::string& name) {
    SqlTableSpec table;
    table.name = name;
    table.columns = {"ID"};
    table.types = {SqlType::kInteger};
    return table;
}

// The same through SQLite: what the cache answers is what the file holds.
TEST(SqliteTableNames, AnswerAsTheDatabaseHoldsTheTables) {
    ScratchDir dir;
    const std::string path = dir / "t.db";
    SqliteDatabase db(path);
    {
        SqliteTableLoad load(db, Table("Sales"), false);
        load.Commit();
    }
    EXPECT_EQ(db.FindTable("SALES"), "Sales");
    // A table of the name in any case is there: refused without replace.
    EXPECT_THROW(SqliteTableLoad(db, Table("sales"), false), OutputError);
    EXPECT_EQ(db.FindTable("sales"), "Sales");
    {
        // Replaced, and a new one, neither committed.
        SqliteTableLoad replace(db, Table("SALES"), true);
        EXPECT_EQ(db.FindTable("sales"), "SALES");
    }
    EXPECT_EQ(db.FindTable("sales"), "Sales");
    {
        SqliteTableLoad fresh(db, Table("Stock"), false);
        EXPECT_EQ(db.FindTable("stock"), "Stock");
    }
    EXPECT_EQ(db.FindTable("stock"), std::nullopt);

    // Another connection's table: the schema's version tells.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE Orders (ID INTEGER)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(db.FindTable("ORDERS"), "Orders");
    EXPECT_EQ(db.FindTable("Sales"), "Sales");
}

// Many tables in one transaction: a table rolled back takes only itself.
TEST(SqliteTableNames, KeepTheTablesBeforeASavepointRolledBack) {
    ScratchDir dir;
    SqliteDatabase db(dir / "t.db", SqliteDatabase::kManyTables);
    db.Begin();
    {
        SqliteTableLoad first(db, Table("A"), false, SqliteTableLoad::kSavepoint);
        first.Commit();
    }
    {
        SqliteTableLoad second(db, Table("B"), false, SqliteTableLoad::kSavepoint);
    }
    EXPECT_EQ(db.FindTable("a"), "A");
    EXPECT_EQ(db.FindTable("b"), std::nullopt);
    db.Commit();
    db.NoteCommitted();
    EXPECT_EQ(db.FindTable("a"), "A");
}

}  // namespace
}  // namespace libde4
