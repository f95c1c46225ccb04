#include "restore/sqlite_inserts.hpp"

#include <optional>
#include <utility>

#include "core/error.hpp"
#include "restore/statement_runner.hpp"

namespace quorsql::restore {
namespace {

// Shapes kept at once: a dump writes one table's rows together, and a few
// cover rows whose reals and other values alternate.
constexpr std::size_t kShapesKept = 8;

}  // namespace

SqliteInserts::Shape* SqliteInserts::shape_for(connections::Session& session,
                                               std::string_view head) {
  key_.assign(head);
  key_ += '\0';
  key_ += code_;
  for (auto it = shapes_.rbegin(); it != shapes_.rend(); ++it)
    if (it->key == key_) return &*it;
  std::optional<engines::sqlite::Statement> prepared;
  try {
    prepared.emplace(session.sqlite_statement([&](engines::sqlite::Database& db) {
      return db.prepare_reused(literal_insert_shape(head, code_));
    }));
  } catch (const Error&) {
    // The statement as written gives its own failure, or runs where the
    // shape cannot (more values than placeholders allowed).
    return nullptr;
  }
  if (shapes_.size() == kShapesKept) shapes_.erase(shapes_.begin());
  shapes_.push_back({key_, std::move(*prepared)});
  return &shapes_.back();
}

bool SqliteInserts::run(connections::Session& session, std::string_view sql) {
  std::string_view head;
  if (!read_literal_insert(sql, head, values_, code_)) {
    // A row change of another form (a function in its values, a second
    // row) changes no schema: the kept statements stay for the rows after
    // it.
    if (!changes_rows(sql)) forget();
    return false;
  }
  Shape* shape = shape_for(session, head);
  if (!shape) {
    forget();
    return false;
  }
  engines::sqlite::Statement& st = shape->statement;
  session.sqlite_statement([&](engines::sqlite::Database&) {
    // Back to the start however the row ends: between rows the statement
    // holds nothing open.
    struct Reset {
      engines::sqlite::Statement& st;
      ~Reset() { st.reset(); }
    } reset{st};
    for (std::size_t i = 0; i < values_.size(); ++i) {
      const LiteralValue& v = values_[i];
      const int at = static_cast<int>(i) + 1;
      switch (v.kind) {
        case LiteralValue::Kind::null:
          st.bind_null(at);
          break;
        case LiteralValue::Kind::integer:
          st.bind_int64(at, v.integer);
          break;
        case LiteralValue::Kind::real:
        case LiteralValue::Kind::text:
          st.bind_text_unowned(at, v.text);
          break;
        case LiteralValue::Kind::blob:
          st.bind_blob(at, v.text);
          break;
      }
    }
    while (st.step()) {
    }
    return 0;
  });
  return true;
}

}  // namespace quorsql::restore
