// Statement texts of the copy: quoting, INSERT forms, trigger drops,
// foreign keys, indexes and the small builders.
#include <gtest/gtest.h>

#include "engines/quote.hpp"
#include "transfer/copy_statements.hpp"
#include "transfer/index_names.hpp"
#include "transfer/index_statements.hpp"
#include "transfer/text_builders.hpp"

namespace quorsql::transfer {
namespace {

using V = std::vector<std::string>;

// Builds a column with just a name and leaves the other fields at their defaults, which is enough
// for the builders that only quote names.
ColumnInfo named(std::string n) {
  ColumnInfo c;
  c.name = std::move(n);
  return c;
}

// The last argument holds prefix lengths matched to the columns by position; nullopt, or an empty
// list, means the whole column is indexed.
IndexInfo index(std::string name, V cols, bool unique = false, std::string type = "BTREE",
                std::vector<std::optional<uint32_t>> sub = {}) {
  return IndexInfo{std::move(name), std::move(cols), unique, std::move(type), std::move(sub)};
}

// Takes the arguments in the order a key is read aloud and puts them into the record's field
// order, where the constraint comes after the referenced column. Nearly all are strings, so a
// swapped pair would still compile.
records::ForeignKeyInfo fk_row(std::string table, std::string constraint, std::string col,
                               std::string ref_table, std::string ref_col, uint32_t ordinal,
                               std::optional<std::string> del = std::nullopt,
                               std::optional<std::string> upd = std::nullopt) {
  return {std::move(table),      std::move(col), std::move(ref_table), std::move(ref_col),
          std::move(constraint), ordinal,        std::move(del),       std::move(upd)};
}

TEST(QuoteIdentTransfer, DoublesQuoteCharactersAndNeverDropsThem) {
  EXPECT_EQ(engines::quote_ident(DbType::mysql, "a`b"), "`a``b`");
  EXPECT_EQ(engines::quote_ident(DbType::mariadb, "a`b"), "`a``b`");
  EXPECT_EQ(engines::quote_ident(DbType::postgres, "a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(engines::quote_ident(DbType::sqlite, "a\"b"), "\"a\"\"b\"");
  // In brackets only the closing one ends the name, so that is the character to double.
  EXPECT_EQ(engines::quote_ident(DbType::mssql, "a]b"), "[a]]b]");
  EXPECT_EQ(quoted_column_list({named("a"), named("b c")}, DbType::postgres), "\"a\", \"b c\"");
}

TEST(InsertStatements, PlaceholderForms) {
  EXPECT_EQ(insert_rows_sql("t", {named("a")}, DbType::sqlite, 1),
            "INSERT INTO \"t\" (\"a\") VALUES (?)");
  // The placeholder groups repeat once per row, so the values bound must be columns times rows,
  // here 2 × 3 = 6, in row order.
  EXPECT_EQ(insert_rows_sql("t", {named("a"), named("b")}, DbType::mariadb, 3),
            "INSERT INTO `t` (`a`, `b`) VALUES (?, ?), (?, ?), (?, ?)");
  // PostgreSQL's placeholders are numbered across all rows: with two columns the second row starts
  // at $3. The casts go by column and repeat in every row; a column past the end of the cast list
  // gets none.
  EXPECT_EQ(pg_insert_sql("t", {named("a"), named("b")}, {"::bigint"}, 2),
            "INSERT INTO \"t\" (\"a\", \"b\") VALUES ($1::bigint, $2), ($3::bigint, $4)");
  EXPECT_EQ(pg_insert_sql("t", {named("a"), named("b"), named("c")}, {}, 2),
            "INSERT INTO \"t\" (\"a\", \"b\", \"c\") VALUES ($1, $2, $3), ($4, $5, $6)");
}

TEST(DropTriggerSql, PerEngine) {
  // Only PostgreSQL's form below names the table, because there a trigger's name is unique only
  // within its table.
  EXPECT_EQ(drop_trigger_sql(DbType::mysql, "tr`g", "t"), "DROP TRIGGER IF EXISTS `tr``g`");
  EXPECT_EQ(drop_trigger_sql(DbType::postgres, "tr", "t\"x"),
            "DROP TRIGGER IF EXISTS \"tr\" ON \"t\"\"x\"");
  EXPECT_EQ(drop_trigger_sql(DbType::sqlite, "tr", "t"), "DROP TRIGGER IF EXISTS \"tr\"");
  // An engine without a drop form here answers an empty text, so a caller has to check for it
  // before running the statement.
  EXPECT_EQ(drop_trigger_sql(DbType::mssql, "tr", "t"), "");
}

TEST(ForeignKeys, NamesStatementsAndSkips) {
  // A name that already contains its table's name, in whatever case, is kept; others get the table
  // as a prefix, as in the next line.
  EXPECT_EQ(fk_constraint_name("fk_orders_customer", "Orders"), "fk_orders_customer");
  EXPECT_EQ(fk_constraint_name("fk1", "orders"), "orders_fk1");
  // 34 + 1 + 35 = 70 bytes are cut to 63, the longest identifier PostgreSQL keeps.
  EXPECT_EQ(fk_constraint_name(std::string(35, 'c'), std::string(34, 't')).size(), 63u);
  // Byte 63 inside the two-byte "é": the cut moves back to its start.
  EXPECT_EQ(fk_constraint_name("k", std::string(62, 't') + "é").size(), 62u);

  // The rows test several rules at once. Columns are given out of order and must be sorted by
  // ordinal; fk_two occurs in two tables and must stay two keys; NO ACTION in any case counts as
  // no rule; and a key with a blank referenced table or an empty column is left out.
  const auto groups = group_foreign_keys({
      fk_row("orders", "fk_two", "b", "customers", "y", 2, "NO ACTION", "cascade"),
      fk_row("orders", "fk_two", "a", "customers", "x", 1, "No Action", "cascade"),
      fk_row("orders", "fk_cust", "c", "elsewhere", "id", 1),
      fk_row("lines", "fk_two", "o", "orders", "id", 1, "SET NULL"),
      fk_row("lines", "fk_gone", "o", " ", "id", 1),
      fk_row("lines", "fk_gone2", "", "orders", "id", 1),
  });
  // Six rows leave three groups: the two rows of orders.fk_two merge and the two incomplete keys
  // vanish. The checks below index into the groups, so a wrong count must end the test here.
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0],
            (ForeignKeyGroup{
                "orders", "fk_two", {"a", "b"}, "customers", {"x", "y"}, std::nullopt, "cascade"}));
  EXPECT_EQ(groups[2].table, "lines");
  EXPECT_EQ(groups[2].on_delete, "SET NULL");

  // The second argument lists the tables a key may point to. "ORDERS" has to match the "orders"
  // that lines refers to, so the comparison ignores case.
  auto [statements, skipped] =
      foreign_key_statements(groups, {"ORDERS", "customers", "lines"}, DbType::postgres);
  ASSERT_EQ(statements.size(), 2u);
  // The absent delete rule is not written, since NO ACTION is PostgreSQL's default, and the
  // source's "cascade" is put in upper case.
  EXPECT_EQ(statements[0].sql,
            "ALTER TABLE \"orders\" ADD CONSTRAINT \"orders_fk_two\" FOREIGN KEY (\"a\", \"b\") "
            "REFERENCES \"customers\" (\"x\", \"y\") ON UPDATE CASCADE");
  // The statement's record keeps the source's constraint name, although the SQL creates the key
  // under the prefixed one.
  EXPECT_EQ(statements[0].constraint, "fk_two");
  EXPECT_EQ(statements[1].sql,
            "ALTER TABLE \"lines\" ADD CONSTRAINT \"lines_fk_two\" FOREIGN KEY (\"o\") REFERENCES "
            "\"orders\" (\"id\") ON DELETE SET NULL");
  // A key whose referenced table is not in the list yields a readable note instead of a statement,
  // so the run does not fail on it.
  EXPECT_EQ(skipped, V{"orders.fk_cust → elsewhere"});

  // The MySQL family reads a key without a rule as RESTRICT: an absent rule
  // (NO ACTION) is written out there.
  EXPECT_EQ(foreign_key_statements(groups, {"orders", "customers"}, DbType::mariadb).first[0].sql,
            "ALTER TABLE `orders` ADD CONSTRAINT `orders_fk_two` FOREIGN KEY (`a`, `b`) REFERENCES "
            "`customers` (`x`, `y`) ON DELETE NO ACTION ON UPDATE CASCADE");

  // Two columns against one referenced column cannot form a valid key. It gives no statement and,
  // unlike a missing table, no note in the skipped list either.
  ForeignKeyGroup uneven{"t", "k", {"a", "b"}, "t", {"x"}, std::nullopt, std::nullopt};
  auto [none, no_skip] = foreign_key_statements({uneven}, {"t"}, DbType::mysql);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(no_skip.empty());
}

TEST(PrimaryKeyIndex, Names) {
  // One name per convention: MySQL's fixed PRIMARY, PostgreSQL's _pkey ending and SQL Server's
  // PK__ beginning.
  for (const char* yes : {"PRIMARY", "orders_pkey", "PK__orders__3213E83F"})
    EXPECT_TRUE(is_primary_key_index(index(yes, {"a"}))) << yes;
  // SQLite names a UNIQUE constraint's index as it names its key's: only
  // its reader can tell them apart.
  for (const char* no : {"pkey_idx", "ix_pk", "", "sqlite_autoindex_t_2"})
    EXPECT_FALSE(is_primary_key_index(index(no, {"a"}))) << no;
  // The name alone would be answered with no, so this shows that the reader's primary flag decides
  // by itself.
  auto key = index("sqlite_autoindex_t_1", {"a"}, true);
  key.primary = true;
  EXPECT_TRUE(is_primary_key_index(key));
}

TEST(IndexStatements, KindsPrefixesAndNames) {
  EXPECT_EQ(transfer_index_statements("users", {index("uq_email", {"email"}, true)}, DbType::mysql,
                                      DbType::mysql),
            V{"CREATE UNIQUE INDEX `uq_email` ON `users` (`email`)"});
  // A length of 10 for title and none for body: the MySQL family keeps title(10), while
  // PostgreSQL, having no such prefixes, gets both columns whole.
  const auto prefixed = index("ix_tb", {"title", "body"}, false, "BTREE", {10, std::nullopt});
  EXPECT_EQ(transfer_index_statements("posts", {prefixed}, DbType::mysql, DbType::mariadb),
            V{"CREATE INDEX `ix_tb` ON `posts` (`title`(10), `body`)"});
  EXPECT_EQ(transfer_index_statements("posts", {prefixed}, DbType::mysql, DbType::postgres),
            V{"CREATE INDEX \"posts_ix_tb\" ON \"posts\" (\"title\", \"body\")"});
  // Marked unique and with its type in lower case on purpose: the kind is recognised in any case,
  // and UNIQUE must not appear beside FULLTEXT.
  const auto fulltext = index("ft", {"body"}, true, "fulltext");
  EXPECT_EQ(transfer_index_statements("posts", {fulltext}, DbType::mysql, DbType::mysql),
            V{"CREATE FULLTEXT INDEX `ft` ON `posts` (`body`)"});
  // Outside the MySQL family no plain index stands in for them.
  for (auto dst : {DbType::postgres, DbType::sqlite, DbType::mssql}) {
    EXPECT_EQ(transfer_index_statements("posts", {fulltext}, DbType::mysql, dst), V{});
    // The plain index "ok" is passed along to show that only the index that is lost gets a
    // warning.
    EXPECT_EQ(dropped_index_warnings("posts", {fulltext, index("ok", {"a"})}, dst),
              V{"FULLTEXT index ft of posts is not created: only MySQL and MariaDB have such "
                "indexes"});
  }
  EXPECT_EQ(dropped_index_warnings("posts", {fulltext}, DbType::mariadb), V{});
  // MariaDB reports a length of 32 for the column of a SPATIAL index.
  EXPECT_EQ(transfer_index_statements("p", {index("sp", {"g"}, false, "SPATIAL", {32})},
                                      DbType::mariadb, DbType::mariadb),
            V{"CREATE SPATIAL INDEX `sp` ON `p` (`g`)"});
  EXPECT_EQ(transfer_index_statements("p", {index("sp", {"g"}, false, "SPATIAL")}, DbType::mysql,
                                      DbType::mysql),
            V{"CREATE SPATIAL INDEX `sp` ON `p` (`g`)"});
  // Four of the five must give no statement: two are primary keys by name, one has a blank column,
  // as an expression would, and one has no columns. The survivor keeps its name because source and
  // destination share PostgreSQL's naming.
  EXPECT_EQ(transfer_index_statements("t",
                                      {index("PRIMARY", {"id"}), index("t_pkey", {"id"}),
                                       index("expr", {" "}), index("none", {}), index("ok", {"a"})},
                                      DbType::postgres, DbType::postgres),
            V{"CREATE INDEX \"ok\" ON \"t\" (\"a\")"});
}

TEST(IndexNames, OnlyTowardsSchemaWideNames) {
  // MySQL and SQL Server need index names unique only within a table, PostgreSQL and SQLite within
  // the whole schema. Two tables could bring the same idx_customer, so the table's name goes in
  // front only when moving from the first kind to the second.
  EXPECT_EQ(transfer_index_name("idx_customer", "orders", DbType::mysql, DbType::postgres),
            "orders_idx_customer");
  // The name already begins with the table's name in another case, so no prefix is added.
  EXPECT_EQ(transfer_index_name("Orders_by_date", "orders", DbType::mysql, DbType::sqlite),
            "Orders_by_date");
  EXPECT_EQ(transfer_index_name("idx_customer", "orders", DbType::mysql, DbType::mssql),
            "idx_customer");
  EXPECT_EQ(transfer_index_name("idx_customer", "orders", DbType::mssql, DbType::postgres),
            "orders_idx_customer");
  EXPECT_EQ(transfer_index_name("idx_customer", "orders", DbType::postgres, DbType::mysql),
            "idx_customer");
  EXPECT_EQ(
      transfer_index_name(std::string(30, 'i'), std::string(40, 't'), DbType::mysql, DbType::sqlite)
          .size(),
      63u);
  // The three bytes of "€" are bytes 62 to 64, so a cut at 63 would split the character. It moves
  // back to 61, and the index's own part is lost entirely.
  EXPECT_EQ(transfer_index_name("ix", std::string(61, 't') + "€", DbType::mysql, DbType::sqlite),
            std::string(61, 't'));
}

// A sequence shares the namespace of tables and indexes: it avoids the
// destination's relations but those of its own table, keeps its name for
// every table counting from it, and later indexes avoid it.
TEST(IndexNames, SequencesAreNamedLikeIndexes) {
  // The third field of a relation is the table it belongs to: own_seq is rental's, while other_seq
  // belongs to a table outside this copy. The calls below build on each other, as the object
  // remembers each name it hands out, so their order matters.
  IndexNames names(
      DbType::postgres, DbType::postgres, {"rental", "other"},
      {{"rental_id_seq", "", ""}, {"own_seq", "", "rental"}, {"other_seq", "", "elsewhere"}});
  EXPECT_EQ(names.sequence_name("public.rental_id_seq", "rental_id_seq", "rental"),
            "rental_id_seq_2");
  EXPECT_EQ(names.sequence_name("public.own_seq", "own_seq", "rental"), "own_seq");
  EXPECT_EQ(names.sequence_name("public.other_seq", "other_seq", "rental"), "other_seq_2");
  // The same source sequence asked for by another table must get the name given before, not a
  // fresh _3, or the two tables would count separately.
  EXPECT_EQ(names.sequence_name("public.rental_id_seq", "rental_id_seq", "other"),
            "rental_id_seq_2");
  // A different schema makes it a different sequence, and since the plain name and _2 are taken,
  // it becomes _3.
  EXPECT_EQ(names.sequence_name("s2.rental_id_seq", "rental_id_seq", "other"), "rental_id_seq_3");
  EXPECT_EQ(names.sequence_name("public.x", std::string(70, 's'), "other"), std::string(63, 's'));
  // No suffix was needed for the sequence own_seq, but the name is now in use, so an index of the
  // same name has to step aside.
  EXPECT_EQ(names.name("own_seq", "other"), "own_seq_2");
  // An index of an existing table still meets the sequences it owns.
  IndexNames fresh(DbType::postgres, DbType::postgres, {"rental"}, {{"own_seq", "", "rental"}});
  EXPECT_EQ(fresh.name("own_seq", "rental"), "own_seq_2");
}

TEST(PgCounterStatements, IdentityFormsAndSequencesQuoted) {
  // With false as its last argument, setval makes the given number the next one handed out. An
  // empty table gives GREATEST(0 + 1, 5) = 5, and a highest id of 9 gives 10.
  // pg_get_serial_sequence parses its table argument as an identifier, hence the inner quotes, but
  // takes the column name literally.
  EXPECT_EQ(pg_counter_statement("t", "id", 5, true),
            "ALTER TABLE \"t\" ALTER COLUMN \"id\" ADD GENERATED ALWAYS AS IDENTITY;\n"
            "SELECT setval(pg_get_serial_sequence('\"t\"', 'id'), GREATEST(COALESCE(MAX(\"id\"), "
            "0) + 1, 5), false) FROM \"t\"");
  // Every name holds a quote character to test the nested quoting: s'q is first quoted as an
  // identifier and then put in a string literal, where its apostrophe is doubled.
  PgSequenceCounter k{"it's", "i\"d", "s'q", "integer", true, true, 7};
  // The sequence must exist before it can be owned or used in a default. The inner SELECT adds its
  // present position, so a table with lower keys cannot move a shared counter back: a called
  // last_value of 20 gives 21, which beats the 7.
  EXPECT_EQ(
      pg_sequence_counter_statement(k),
      "CREATE SEQUENCE \"s'q\" AS integer;\n"
      "ALTER SEQUENCE \"s'q\" OWNED BY \"it's\".\"i\"\"d\";\n"
      "ALTER TABLE \"it's\" ALTER COLUMN \"i\"\"d\" SET DEFAULT nextval('\"s''q\"'::regclass);\n"
      "SELECT setval('\"s''q\"', GREATEST(COALESCE(MAX(\"i\"\"d\"), 0) + 1, 7, (SELECT CASE "
      "WHEN is_called THEN last_value + 1 ELSE last_value END FROM \"s'q\")), false) FROM "
      "\"it's\"");
  // A second table counting from a sequence already copied only takes it.
  k.create = k.owned = false;
  // Searching backwards from position 0 succeeds only at the very start, so this proves that
  // neither CREATE SEQUENCE nor ALTER SEQUENCE comes first.
  EXPECT_EQ(pg_sequence_counter_statement(k).rfind("ALTER TABLE", 0), 0u);
}

TEST(TextBuilders, QuotingMapsAndLookups) {
  EXPECT_EQ(quote_idents_mysql_doubled({"a`b", "c"}), (V{"`a``b`", "`c`"}));
  EXPECT_EQ(quote_idents_pg_copy({"a\"b"}), V{"\"a\"\"b\""});

  ColumnInfo id = named("id");
  id.col_type = "bigint";
  ColumnInfo zip = named("zip");
  zip.col_type = "text";
  zip.domain = "us_postal";
  // "ID" finds "id" regardless of case, a domain takes precedence over the column's base type, and
  // a name not found gives an empty text so that the result stays aligned with the request.
  EXPECT_EQ(find_column_type_ci({named("ID"), named("zip"), named("gone")}, {id, zip}),
            (V{"bigint", "us_postal", ""}));

  // Column lists come in already quoted, whereas database and table are quoted by the builder. A
  // limit of 500 at offset 1000 is the third page, and the ORDER BY is what keeps pages from
  // overlapping.
  EXPECT_EQ(transfer_page_select_mysql({"`a`", "`b`"}, {"`a`"}, "db", "t", false, std::nullopt, 500,
                                       1000),
            "SELECT `a`, `b` FROM `db`.`t` ORDER BY `a` LIMIT 500 OFFSET 1000");
  // With all versions of a system-versioned table selected, several rows can share the same `a`;
  // ordering by `row_end` as well tells them apart, though it is not in the select list.
  EXPECT_EQ(transfer_page_select_mysql({"`a`"}, {"`a`", "`row_end`"}, "d`b", "x`y", true, "`a` > 7",
                                       1, 0),
            "SELECT `a` FROM `d``b`.`x``y` FOR SYSTEM_TIME ALL WHERE `a` > 7 ORDER BY `a`, "
            "`row_end` LIMIT 1 OFFSET 0");

  const TargetDefiner keep;
  // Only the leading "create" is rewritten, in any case; the rest of the text keeps its spelling.
  EXPECT_EQ(view_replace_statement("create view v as select 1", keep, DbType::postgres),
            "CREATE OR REPLACE view v as select 1");
  EXPECT_EQ(view_replace_statement("CREATE OR REPLACE VIEW v AS SELECT 1", keep, DbType::mysql),
            "CREATE OR REPLACE VIEW v AS SELECT 1");
  EXPECT_EQ(view_replace_statement("CREATE VIEW v AS SELECT 1", keep, DbType::mssql),
            "CREATE OR ALTER VIEW v AS SELECT 1");
  // SQLite has no replacing form of CREATE VIEW, so the statement stays as it is.
  EXPECT_EQ(view_replace_statement("CREATE VIEW v AS SELECT 1", keep, DbType::sqlite),
            "CREATE VIEW v AS SELECT 1");
  EXPECT_EQ(view_replace_statement("SELECT 1", keep, DbType::mysql), "SELECT 1");
  // With no account to name, the DEFINER clause is taken out before the replacing form is made.
  EXPECT_EQ(
      view_replace_statement("CREATE DEFINER=`a`@`b` VIEW v AS SELECT 1",
                             TargetDefiner{TargetDefiner::Kind::no_account, ""}, DbType::mariadb),
      "CREATE OR REPLACE VIEW v AS SELECT 1");

  const V names{"COLUMN_NAME", "IS_NULLABLE"};
  const std::vector<std::optional<std::string>> row{"id", std::nullopt};
  EXPECT_EQ(column_text_by_name(names, row, "is_nullable"), "");
  EXPECT_EQ(column_text_by_name(names, row, "column_name"), "id");
  // The row is shorter than the list of names. The missing cell reads as empty, just like a NULL
  // one, instead of being accessed past the end.
  EXPECT_EQ(column_text_by_name(names, {"x"}, "IS_NULLABLE"), "");
}

}  // namespace
}  // namespace quorsql::transfer
