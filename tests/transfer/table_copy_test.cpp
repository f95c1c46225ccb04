// The statement texts and limits of the table copy, without a server.
#include <gtest/gtest.h>

#include "transfer/copy_statements.hpp"
#include "transfer/definer.hpp"
#include "transfer/row_writer.hpp"

namespace quorsql::transfer {
namespace {

using records::DbType;

// Checks functions that need no server: how many rows go into one INSERT, the text of the table,
// index and key statements, the definer account, and the messages built from a write tally. In the
// chunk cases the batch size is an upper bound that the number of bound values can lower: 655 rows
// of 100 columns bind 65500 values, and one more row would pass 65535. Even 70000 columns or a
// batch of 0 still gives one row.
TEST(TransferChunkRows, BoundValueLimits) {
  struct Case {
    DbType engine;
    uint32_t batch;
    size_t columns;
    bool extended;
    size_t rows;
  };
  for (const auto& c : std::vector<Case>{{DbType::mysql, 1000, 10, true, 1000},
                                         {DbType::mariadb, 1000, 100, true, 655},
                                         {DbType::postgres, 1000, 70000, true, 1},
                                         {DbType::sqlite, 1000, 10, true, 90},
                                         {DbType::sqlite, 1000, 1000, true, 1},
                                         {DbType::mssql, 1000, 3, true, 200},
                                         {DbType::mysql, 0, 3, true, 1},
                                         {DbType::postgres, 1000, 3, false, 1}}) {
    records::TransferOptions o;
    o.batch_size = c.batch;
    o.use_extended_insert = c.extended;
    EXPECT_EQ(transfer_chunk_rows(c.engine, o, c.columns), c.rows)
        << static_cast<int>(c.engine) << " " << c.batch << " " << c.columns;
  }
}

TEST(TransferCopyStatements, NamesKeepTheirQuotesDoubled) {
  EXPECT_EQ(truncate_table_statement("a`b", DbType::mariadb), "TRUNCATE TABLE `a``b`");
  EXPECT_EQ(truncate_table_statement("a\"b", DbType::sqlite), "DELETE FROM \"a\"\"b\"");
  // Between brackets only the closing one could end the name early, so that is the one doubled:
  // a]b becomes [a]]b].
  EXPECT_EQ(truncate_table_statement("a]b", DbType::mssql), "TRUNCATE TABLE [a]]b]");
  EXPECT_EQ(drop_index_statement("i", "t", DbType::mysql), "DROP INDEX `i` ON `t`");
  // MariaDB accepts IF EXISTS here while MySQL does not, so the two engines cannot share one text.
  EXPECT_EQ(drop_index_statement("i", "t", DbType::mariadb), "DROP INDEX IF EXISTS `i` ON `t`");
  EXPECT_EQ(drop_index_statement("i", "t", DbType::postgres), "DROP INDEX IF EXISTS \"i\"");
  EXPECT_EQ(drop_foreign_key_statement("t", "f`k", DbType::mysql),
            "ALTER TABLE `t` DROP FOREIGN KEY `f``k`");
  EXPECT_EQ(drop_foreign_key_statement("t", "fk", DbType::postgres),
            "ALTER TABLE \"t\" DROP CONSTRAINT \"fk\"");
  records::ColumnInfo id;
  id.name = "i`d";
  // MODIFY COLUMN replaces the whole column definition, so the type and NOT NULL have to be
  // written out again beside AUTO_INCREMENT.
  EXPECT_EQ(restore_auto_increment_statement("t", id, "int(11)"),
            "ALTER TABLE `t` MODIFY COLUMN `i``d` int(11) NOT NULL AUTO_INCREMENT");
}

TEST(TransferDefiner, AccountFromCurrentUser) {
  EXPECT_EQ(definer_account("root@localhost"), "`root`@`localhost`");
  // The split is at the last @, since a user name may hold one itself; without any @ the host
  // becomes %.
  EXPECT_EQ(definer_account("a@b@%"), "`a@b`@`%`");
  EXPECT_EQ(definer_account("solo"), "`solo`@`%`");
  EXPECT_EQ(definer_account("we`ird@h"), "`we``ird`@`h`");
  // No adjustment asked: nothing is sent, whatever the engine.
  records::Connection pg;
  pg.db_type = DbType::postgres;
  EXPECT_EQ(resolve_target_definer(pg, "x", false).kind, TargetDefiner::Kind::off);
  EXPECT_EQ(resolve_target_definer(pg, "x", true).kind, TargetDefiner::Kind::no_account);
}

TEST(TransferWriteTally, RefusedRowsFailTheTable) {
  WriteTally t;
  EXPECT_EQ(failed_rows_error(t), std::nullopt);
  // Rows sent and rows refused are counted apart, so the total in the message is 8 + 22 = 30.
  t.sent = 8;
  t.failed = 22;
  for (int i = 0; i < 20; ++i) t.failures.push_back(fmt::format("row {}: no", i + 1));
  EXPECT_EQ(failed_rows_error(t),
            "22 of 30 rows were not copied: the destination refused them (first: row 1: no)");
  const auto w = write_tally_warnings(t);
  ASSERT_EQ(w.size(), 21u);
  EXPECT_EQ(w[19], "row 20: no");
  // Only 20 of the 22 refusals have a text, so one line after them accounts for the other 2.
  EXPECT_EQ(w[20], "2 more rows were refused");
}

TEST(TransferWriteTally, LostRowsBecomeWarnings) {
  EXPECT_TRUE(write_tally_warnings({}).empty());
  WriteTally t;
  t.sent = 10;
  // Skipped rows are counted within those sent: 2 of 10, not 2 of 12.
  t.skipped = 2;
  t.warnings = 3;
  t.messages = {"Duplicate entry '1' for key 'PRIMARY'"};
  EXPECT_EQ(write_tally_warnings(t),
            (std::vector<std::string>{
                "2 of 10 rows were not stored by the destination (skipped as duplicates or "
                "invalid)",
                "3 warnings while writing rows: Duplicate entry '1' for key 'PRIMARY'"}));
}

}  // namespace
}  // namespace quorsql::transfer
