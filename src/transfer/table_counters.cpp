#include "transfer/table_counters.hpp"

#include <algorithm>

#include "catalog/sources.hpp"
#include "connections/session.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"
#include "transfer/copy_statements.hpp"
#include "transfer/create_table.hpp"
#include "transfer/type_mapping.hpp"

namespace quorsql::transfer {

using records::DbType;

namespace {

class TableCounters {
 public:
  TableCounters(const Run& run, connections::Session* source, TransferTableReport& report,
                const std::vector<records::ColumnInfo>& prepared, std::vector<std::string>* notes)
      : r_(run), source_(source), report_(report), prepared_(prepared), notes_(notes) {}

  // How a PostgreSQL column counts on the source: an identity ('a' always,
  // 'd' by default), or the sequence its default takes nextval of, with
  // the column that owns it (a serial's own, or an inheriting table's
  // parent's).
  struct PgCounterForm {
    std::string identity;
    std::string sequence;  // regclass text, empty when none
    std::string sequence_name;
    std::string sequence_type;
    std::string owner_table;
    std::string owner_column;
    // pg_sequence's settings: step, bounds, start, cache, cycle.
    std::vector<std::string> settings;
  };

  std::optional<PgCounterForm> pg_counter_form(const records::ColumnInfo& column) {
    try {
      const auto rows = source_rows(
          "SELECT a.attidentity::text, s.oid::regclass::text, s.relname, format_type(q.seqtypid, "
          "NULL), t.relname, oa.attname, q.seqincrement, q.seqmin, q.seqmax, q.seqstart, "
          "q.seqcache, "
          "q.seqcycle FROM pg_attribute a LEFT JOIN pg_attrdef ad ON ad.adrelid "
          "= a.attrelid AND ad.adnum = a.attnum LEFT JOIN LATERAL (SELECT d.refobjid FROM "
          "pg_depend d JOIN pg_class k ON k.oid = d.refobjid AND k.relkind = 'S' WHERE d.classid "
          "= 'pg_attrdef'::regclass AND d.objid = ad.oid AND d.refclassid = 'pg_class'::regclass "
          "LIMIT 1) ds ON true LEFT JOIN pg_class s ON s.oid = ds.refobjid LEFT JOIN pg_sequence "
          "q ON q.seqrelid = s.oid LEFT JOIN pg_depend o ON o.classid = 'pg_class'::regclass AND "
          "o.objid = s.oid AND o.refclassid = 'pg_class'::regclass AND o.deptype = 'a' LEFT JOIN "
          "pg_class t ON t.oid = o.refobjid LEFT JOIN pg_attribute oa ON oa.attrelid = "
          "o.refobjid AND oa.attnum = o.refobjsubid WHERE a.attrelid = $1::regclass AND "
          "a.attname = $2",
          {engines::quote_ident(DbType::postgres, report_.table), column.name});
      if (!rows.rows.empty()) {
        const auto& r = rows.rows[0];
        PgCounterForm form{catalog::text_at(r, 0),
                           catalog::text_at(r, 1),
                           catalog::text_at(r, 2),
                           catalog::text_at(r, 3),
                           catalog::text_at(r, 4),
                           catalog::text_at(r, 5),
                           {}};
        for (size_t i = 6; i < 12; ++i) form.settings.push_back(catalog::text_at(r, i));
        return form;
      }
      unread_counter(column, "no such column");
    } catch (const std::exception& e) {
      unread_counter(column, e.what());
    }
    return std::nullopt;
  }

  // An identity column's sequence settings and next value on the source;
  // none when they cannot be read (the identity then takes the defaults).
  std::optional<PgSequenceCounter> pg_identity_settings(const records::ColumnInfo& c,
                                                        std::optional<uint64_t> next) {
    try {
      const auto rows = source_rows(
          "SELECT q.seqincrement, q.seqmin, q.seqmax, q.seqstart, q.seqcache, q.seqcycle, "
          "pg_get_serial_sequence($1, $2) FROM pg_sequence q WHERE q.seqrelid = "
          "pg_get_serial_sequence($1, $2)::regclass",
          {engines::quote_ident(DbType::postgres, report_.table), c.name});
      if (rows.rows.empty()) return std::nullopt;
      const auto& r = rows.rows[0];
      PgSequenceCounter k;
      k.table = report_.table;
      k.column = c.name;
      k.source_next = next;
      k.increment = catalog::text_at(r, 0);
      k.min_value = catalog::text_at(r, 1);
      k.max_value = catalog::text_at(r, 2);
      k.start = catalog::text_at(r, 3);
      k.cache = catalog::text_at(r, 4);
      k.cycle = catalog::text_at(r, 5);
      k.next_value = pg_sequence_next(catalog::text_at(r, 6), k.increment);
      return k;
    } catch (const std::exception& e) {
      report_.warnings.push_back(fmt::format(
          "{}: the settings of the source's identity could not be read, it counts with the "
          "defaults: {}",
          c.name, e.what()));
      return std::nullopt;
    }
  }

  // The value the source sequence gives next, a step past where it
  // stands; none when it cannot be read (or would pass its type).
  std::optional<int64_t> pg_sequence_next(const std::string& sequence,
                                          const std::string& increment) {
    if (!core::parse_integer<int64_t>(increment)) return std::nullopt;
    std::string why;
    const auto text = pg_sequence_position(sequence, increment, why);
    return text ? core::parse_integer<int64_t>(*text) : std::nullopt;
  }

  // Where the source sequence goes next: read on the sequence itself, which
  // takes SELECT on it, else from pg_sequences, which shows it to a role
  // with USAGE too. None, with `why`, when the role may read neither.
  std::optional<std::string> pg_sequence_position(const std::string& sequence,
                                                  const std::string& increment, std::string& why) {
    try {
      return first_text(source_rows("SELECT CASE WHEN is_called THEN last_value + " + increment +
                                    " ELSE last_value END FROM " + sequence),
                        0);
    } catch (const std::exception& e) {
      why = e.what();
    }
    try {
      if (auto text = first_text(
              source_rows("SELECT last_value + increment_by FROM pg_sequences WHERE "
                          "(quote_ident(schemaname) || '.' || quote_ident(sequencename))::"
                          "regclass = $1::regclass",
                          {sequence}),
              0))
        return text;
    } catch (const std::exception& e) {
      why += std::string("; ") + e.what();
    }
    return std::nullopt;
  }

  // Unread, the column still counts, as an identity, and says so.
  void unread_counter(const records::ColumnInfo& column, std::string_view why) {
    report_.warnings.push_back(
        fmt::format("{}: the source's counter could not be read, it arrives as an identity: {}",
                    column.name, why));
  }

  // Within PostgreSQL a counter keeps its form: an identity as it was, a
  // sequence default from a copy of its sequence, shared by the copied
  // tables that share it on the source.
  CounterStep pg_same_form_counter(const records::ColumnInfo& c) {
    const auto next = source_next_counter(c);
    const auto form = pg_counter_form(c);
    if (form && !form->identity.empty())
      if (auto k = pg_identity_settings(c, next))
        return {c.name, pg_identity_counter_statement(*k, form->identity == "a"), {}};
    if (!form || !form->identity.empty() || form->sequence.empty())
      return {c.name,
              pg_counter_statement(report_.table, c.name, next, form && form->identity == "a"),
              {}};
    const bool own = form->owner_table == report_.table && form->owner_column == c.name;
    const bool owner_copied =
        !own && !form->owner_table.empty() && any_name_ci(r_.tables, form->owner_table);
    const bool made = r_.made_sequences->count(form->sequence) > 0;
    PgSequenceCounter k;
    k.table = report_.table;
    k.column = c.name;
    k.sequence = r_.index_names->sequence_name(form->sequence, form->sequence_name, report_.table);
    k.sequence_type = form->sequence_type.empty()
                          ? transfer_map_type(DbType::postgres, DbType::postgres, c.col_type)
                          : form->sequence_type;
    k.create = !made;
    // A sequence belongs to the column that owns it on the source, or to
    // the copy's first user when that column stays behind.
    k.owned = own || (!made && !owner_copied);
    k.source_next = next;
    if (form->settings.size() == 6) {
      k.increment = form->settings[0];
      k.min_value = form->settings[1];
      k.max_value = form->settings[2];
      k.start = form->settings[3];
      k.cache = form->settings[4];
      k.cycle = form->settings[5];
      k.next_value = pg_sequence_next(form->sequence, k.increment);
    }
    return {c.name, pg_sequence_counter_statement(k), form->sequence};
  }

  // The counter statements of the destination's engine, in order: on the
  // MySQL family the AUTO_INCREMENT put back on its column and the next
  // value the source's counter gives; on PostgreSQL an identity per
  // counting column of an integer type, or from PostgreSQL the counter in
  // its source form.
  std::vector<CounterStep> counter_steps() {
    const auto& o = r_.o;
    const DbType src = r_.src.db_type;
    const DbType dst = r_.dst.db_type;
    const bool counters = (o.include_auto_increment || o.restore_auto_increment) && o.create_table;
    std::vector<CounterStep> steps;
    if (records::is_mysql_family(dst)) {
      if (o.restore_auto_increment)
        for (const auto& c : prepared_)
          if (c.auto_increment)
            steps.push_back({c.name,
                             restore_auto_increment_statement(
                                 report_.table, c, transfer_map_type(src, dst, c.col_type)),
                             {}});
      // The counter goes on where the source's would, gaps after the largest
      // key included (the server never sets it below that key).
      if (counters)
        for (const auto& c : prepared_) {
          if (!c.auto_increment) continue;
          if (const auto next = source_next_counter(c))
            steps.push_back({c.name, mysql_counter_statement(report_.table, *next), {}});
          break;
        }
    } else if (dst == DbType::sqlite && src != DbType::sqlite && counters) {
      // Only the AUTOINCREMENT key has a counter to set.
      for (const auto& c : prepared_)
        if (c.auto_increment && sqlite_counts(c, prepared_))
          if (const auto next = source_next_counter(c))
            steps.push_back({c.name, sqlite_counter_statement(report_.table, *next), {}});
    } else if (dst == DbType::postgres && counters) {
      // A counter of another type is among the losses (counterDropped).
      for (const auto& c : prepared_) {
        if (!c.auto_increment || !pg_integer_type(transfer_map_type(src, dst, c.col_type)))
          continue;
        if (src == DbType::postgres)
          steps.push_back(pg_same_form_counter(c));
        else
          steps.push_back(
              {c.name, pg_counter_statement(report_.table, c.name, source_next_counter(c)), {}});
      }
    }
    return steps;
  }

 private:
  // The value the source's counter of `column` gives next; none when it
  // cannot be read (the destination then goes on after the largest key).
  std::optional<uint64_t> source_next_counter(const records::ColumnInfo& column) {
    try {
      std::optional<std::string> text;
      switch (r_.src.db_type) {
        case DbType::mysql:
        case DbType::mariadb:
          text = first_text(source_rows("SELECT AUTO_INCREMENT FROM information_schema.TABLES "
                                        "WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?",
                                        {r_.src_db, report_.table}),
                            0);
          if (!text) counter_from_largest_key(column, "the server shows none");
          break;
        case DbType::postgres: {
          // The name comes back quoted where it needs to be. An inheriting
          // table's column owns no sequence: its default takes the parent's.
          const auto sequence = first_text(
              source_rows(
                  "SELECT coalesce(pg_get_serial_sequence($1, $2), (SELECT d.refobjid::regclass::"
                  "text FROM pg_attrdef ad JOIN pg_depend d ON d.classid = 'pg_attrdef'::regclass "
                  "AND d.objid = ad.oid AND d.refclassid = 'pg_class'::regclass JOIN pg_class q "
                  "ON q.oid = d.refobjid AND q.relkind = 'S' JOIN pg_attribute a ON a.attrelid = "
                  "ad.adrelid AND a.attnum = ad.adnum WHERE ad.adrelid = $1::regclass AND "
                  "a.attname = $2 LIMIT 1))",
                  {engines::quote_ident(DbType::postgres, report_.table), column.name}),
              0);
          if (!sequence) return std::nullopt;
          std::string why;
          text = pg_sequence_position(*sequence, "1", why);
          if (!text) counter_from_largest_key(column, why);
          break;
        }
        case DbType::sqlite: {
          // Only an AUTOINCREMENT key keeps a counter of its own; a file
          // without one counts on from the largest key by SQLite's rule.
          if (!first_text(source_rows("SELECT 1 FROM sqlite_master WHERE name = "
                                      "'sqlite_sequence'"),
                          0))
            return std::nullopt;
          text = first_text(
              source_rows("SELECT seq + 1 FROM sqlite_sequence WHERE name = ?", {report_.table}),
              0);
          break;
        }
        case DbType::mssql:
          return std::nullopt;
      }
      if (!text) return std::nullopt;
      return core::parse_integer<uint64_t>(*text);
    } catch (const std::exception& e) {
      counter_from_largest_key(column, e.what());
      return std::nullopt;
    }
  }

  // Unknown is not "where the keys end": the report says whose counter
  // was set from the largest key instead.
  void counter_from_largest_key(const records::ColumnInfo& column, std::string_view why) {
    const std::string text = fmt::format(
        "{}: the source's counter could not be read, the copy's counts on from the largest key: "
        "{}",
        column.name, why);
    if (std::find(report_.warnings.begin(), report_.warnings.end(), text) == report_.warnings.end())
      report_.warnings.push_back(text);
    if (notes_) {
      std::string note = fmt::format("counterFromLargestKey: {}: {}", column.name, why);
      if (std::find(notes_->begin(), notes_->end(), note) == notes_->end())
        notes_->push_back(std::move(note));
    }
  }

  // One statement's rows on the source's session; SQL Server has none.
  catalog::TextRows source_rows(std::string_view sql, const catalog::Params& params = {}) {
    if (!source_) catalog::refuse_mssql();
    return source_->rows(sql, params);
  }

  const Run& r_;
  connections::Session* source_;
  TransferTableReport& report_;
  const std::vector<records::ColumnInfo>& prepared_;
  std::vector<std::string>* notes_;
};

}  // namespace

std::vector<CounterStep> counter_steps(const Run& run, connections::Session* source,
                                       TransferTableReport& report,
                                       const std::vector<records::ColumnInfo>& prepared,
                                       std::vector<std::string>* notes) {
  return TableCounters(run, source, report, prepared, notes).counter_steps();
}

}  // namespace quorsql::transfer
