/*
 * Tests the SQLite wrapper against a real database file. Statements are prepared, bound, then
 * stepped or run, and failures arrive as CatalogError. SqliteTest gives each of its tests a fresh
 * file with a table t, so row ids and the UNIQUE column start clean. The stop test steps its query
 * on a second thread, so that it can be timed and stopped from outside.
 */
#include "support/Sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/Fixtures.h"

using namespace ZunCore;
using namespace zuntest;

namespace {

// dir_ must stay ahead of db_: members are built in order and destroyed in reverse, so the folder
// exists before the database opens in it and outlasts the connection.
class SqliteTest : public ::testing::Test {
 protected:
  SqliteTest()
      : db_((dir_ / "t.sqlite").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
            "no abre") {
    db_.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, i INTEGER, r REAL, s TEXT UNIQUE, b BLOB)");
  }
  TempDir dir_;
  SqliteDatabase db_;
};

TEST_F(SqliteTest, BoundValuesReadBackUnchanged) {
  // The length 22 is given because a string built from the bare literal would end at the NUL after
  // "a". The quote and the DROP would do harm if the value were pasted into the SQL.
  const std::string withNul("a\0b'; DROP TABLE t; --", 22);
  auto insert = db_.prepare("INSERT INTO t(i,r,s,b) VALUES(?,?,?,?)");
  // 1 << 40 does not fit in 32 bits, so a narrowed bind or read would show. Parameters count from
  // 1, the columns read below from 0.
  insert.bind(1, int64_t(1) << 40).bind(2, 2.5).bind(3, withNul);
  insert.bindBlob(4, std::vector<uint8_t>{0, 1, 255});
  insert.run();
  EXPECT_EQ(db_.lastInsertRowId(), 1);
  auto second = db_.prepare("INSERT INTO t(i,r,s,b) VALUES(?,?,?,?)");
  second.bind32(1, -7).bindNull(2).bind(3, std::optional<std::string>()).bindBlob(4, {});
  second.run();

  // typeof(b) is selected because blob() gives empty bytes for a zero-length value, which alone
  // would not tell it from NULL.
  auto st = db_.prepare("SELECT i, r, s, b, typeof(b) FROM t ORDER BY id");
  ASSERT_EQ(st.step(), SQLITE_ROW);
  EXPECT_EQ(st.int64(0), int64_t(1) << 40);
  EXPECT_EQ(st.real(1), 2.5);
  EXPECT_EQ(st.text(2), withNul);
  EXPECT_EQ(st.blob(3), (std::vector<uint8_t>{0, 1, 255}));
  ASSERT_EQ(st.step(), SQLITE_ROW);
  EXPECT_EQ(st.int32(0), -7);
  EXPECT_TRUE(st.isNull(1));
  EXPECT_EQ(st.real(1), 0);  // NULL numbers read as 0
  EXPECT_EQ(st.text(2), std::nullopt);
  EXPECT_TRUE(st.blob(3).empty());
  EXPECT_EQ(st.text(4), "blob");  // an empty value is a zero-length blob, not NULL
  EXPECT_EQ(st.step(), SQLITE_DONE);
}

TEST_F(SqliteTest, FailuresCarrySQLitesMessage) {
  auto insert = db_.prepare("INSERT INTO t(s) VALUES(?)");
  insert.bind(1, "x").run();
  auto again = db_.prepare("INSERT INTO t(s) VALUES(?)");
  again.bind(1, "x");
  try {
    again.run();
    ADD_FAILURE() << "inserted twice";
  } catch (const CatalogError& e) {
    EXPECT_NE(e.message().find("UNIQUE constraint failed"), std::string::npos) << e.message();
    EXPECT_EQ(e.text(), "sqlite(\"" + e.message() + "\")");
    EXPECT_STREQ(e.what(), e.text().c_str());
  }
  try {
    db_.prepare("SELECT nope FROM t");
    ADD_FAILURE() << "prepared";
  } catch (const CatalogError& e) {
    EXPECT_EQ(e.message(), "no such column: nope");
  }
  EXPECT_THROW(db_.prepare(""), CatalogError);  // no statement at all
  try {
    db_.exec("CREATE TABLE t(x)");
    ADD_FAILURE() << "created twice";
  } catch (const CatalogError& e) {
    EXPECT_EQ(e.message(), "table t already exists");
  }
  // Only the first statement of a text is prepared; what follows it is never run.
  auto first = db_.prepare("SELECT count(*) FROM t; DROP TABLE t");
  ASSERT_EQ(first.step(), SQLITE_ROW);
  // Preparing a query on t fails if the table is gone, so this passes only when the DROP did not
  // run.
  EXPECT_NO_THROW(db_.prepare("SELECT s FROM t"));
}

TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
  {
    // Leaving the block without commit makes the destructor roll the insert back.
    SqliteTransaction tx(db_);
    db_.prepare("INSERT INTO t(s) VALUES('gone')").run();
  }
  {
    SqliteTransaction tx(db_);
    db_.prepare("INSERT INTO t(s) VALUES('kept')").run();
    tx.commit();
  }
  // group_concat joins every s in one row, so a row that survived the rollback would show beside
  // "kept".
  auto st = db_.prepare("SELECT group_concat(s) FROM t");
  ASSERT_EQ(st.step(), SQLITE_ROW);
  EXPECT_EQ(st.text(0), "kept");
}

// A query that would never end: a stop set from another thread, before the step or while it
// runs, ends it with SQLITE_INTERRUPT. Lifted, the connection runs queries to their end again.
TEST_F(SqliteTest, AStopEndsAQueryThatWouldNeverEnd) {
  // count(*) gives its row only when the recursion ends, which it never does, so one step would
  // run without end.
  const char* endless =
      "WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) SELECT count(*) FROM r";
  for (const bool setBefore : {true, false}) {
    SCOPED_TRACE(setBefore ? "set before the step" : "set while it runs");
    std::atomic<bool> stop{setBefore};
    db_.stopWhen(&stop);
    auto st = db_.prepare(endless);
    auto stepping = std::async(std::launch::async, [&st] { return st.step(); });
    std::thread stopper;
    if (!setBefore) {
      stopper = std::thread([&stop] {
        // The pause lets the step get under way, so the stop reaches a running query.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
      });
    }
    // A hang guard, not a measure: without the stop the step would run for ever.
    if (stepping.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the query is still running";
      // The step has to end even on failure, because get() below waits for it and would hang the
      // whole run.
      sqlite3_interrupt(db_.handle());
    }
    EXPECT_EQ(stepping.get(), SQLITE_INTERRUPT);
    if (stopper.joinable()) stopper.join();
  }
  const std::atomic<bool> set{true};
  // This stop is already set, so the query below can finish only if the nullptr call really
  // removes it.
  db_.stopWhen(&set);
  db_.stopWhen(nullptr);
  auto bounded = db_.prepare(
      "WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < 100000) "
      "SELECT count(*) FROM r");
  ASSERT_EQ(bounded.step(), SQLITE_ROW);
  // The row 99999 still passes x < 100000 and adds 100000, which adds nothing more, so x runs from
  // 1 to 100000.
  EXPECT_EQ(bounded.int64(0), 100000);
}

TEST(Sqlite, OpenFailureThrowsTheGivenMessage) {
  TempDir dir;
  try {
    // The folder "missing" does not exist, so the open must fail. The error carries the caller's
    // text here, not SQLite's.
    SqliteDatabase db((dir / "missing" / "x.sqlite").string(), SQLITE_OPEN_READWRITE, "no abre x");
    ADD_FAILURE() << "opened";
  } catch (const CatalogError& e) {
    EXPECT_EQ(e.message(), "no abre x");
  }
}

}  // namespace
