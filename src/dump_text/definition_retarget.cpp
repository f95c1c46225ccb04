#include "dump_text/definition_retarget.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"
#include "engines/quote.hpp"
#include "script/sql_lexer.hpp"

namespace quorsql::dump_text {
namespace {

// One piece of a definition, in text order: a name (a bare word, or a
// quoted name with its quotes undone), an opaque piece (a text, a comment)
// or a run of anything else (`name` its bytes trimmed). The pieces' bytes
// together are the whole text.
struct Token {
  enum class Kind { name, opaque, other };
  Kind kind;
  std::string name;
  std::string_view bytes;
  bool quoted = false;
  // Of an opaque piece: a text or a comment.
  bool text = false, comment = false;
};

// The bytes of a bare name: MySQL takes "$" and every byte of a non-ASCII
// character as well.
bool bare_name_byte(char c) {
  return script::is_word_byte(c) || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

void split_plain(std::string_view run, std::vector<Token>& out) {
  size_t i = 0;
  while (i < run.size()) {
    const size_t start = i;
    if (bare_name_byte(run[i])) {
      while (i < run.size() && bare_name_byte(run[i])) ++i;
      out.push_back({Token::Kind::name, std::string(run.substr(start, i - start)),
                     run.substr(start, i - start)});
      continue;
    }
    // Anything else up to the next name; "@v" and "@@v" are variables, no
    // names.
    while (i < run.size() && !bare_name_byte(run[i])) {
      if (run[i++] != '@') continue;
      if (i < run.size() && run[i] == '@') ++i;
      while (i < run.size() && bare_name_byte(run[i])) ++i;
    }
    const std::string_view bytes = run.substr(start, i - start);
    out.push_back({Token::Kind::other, std::string(core::trim_ascii(bytes)), bytes});
  }
}

std::string unquoted(std::string_view quoted) {
  const char q = quoted.front();
  std::string out;
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    out += quoted[i];
    if (quoted[i] == q && i + 2 < quoted.size() && quoted[i + 1] == q) ++i;
  }
  return out;
}

std::vector<Token> tokens_of(std::string_view text, script::MysqlQuoting quoting) {
  std::vector<Token> out;
  script::SqlLexer lexer(script::ScriptDialect::mysql_family, quoting);
  size_t plain_from = 0, pos = 0;
  const auto flush = [&](size_t to) {
    if (to > plain_from) split_plain(text.substr(plain_from, to - plain_from), out);
  };
  while (pos < text.size()) {
    const size_t start = pos;
    const script::Span span = lexer.next(text, pos);
    switch (span.kind) {
      case script::SpanKind::word:
      case script::SpanKind::other:
      case script::SpanKind::semicolon:
        continue;
      case script::SpanKind::name:
        flush(start);
        if (span.closed && span.bytes.size() >= 2)
          out.push_back({Token::Kind::name, unquoted(span.bytes), span.bytes, true});
        else
          out.push_back({Token::Kind::opaque, "", span.bytes});
        break;
      default:
        flush(start);
        out.push_back({Token::Kind::opaque, "", span.bytes, false,
                       span.kind == script::SpanKind::text,
                       span.kind == script::SpanKind::line_comment ||
                           span.kind == script::SpanKind::block_comment});
        break;
    }
    plain_from = pos;
  }
  flush(text.size());
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size())
    out.append(text.substr(pos, hit - pos)).append(to);
  out.append(text.substr(pos));
  return out;
}

bool is_word(const Token& t, std::string_view word) {
  return t.kind == Token::Kind::name && !t.quoted && core::iequals_ascii(t.name, word);
}

bool is_blank(const Token& t) { return t.kind != Token::Kind::name && t.name.empty(); }

// The first token of the body: after a trigger's FOR EACH ROW, after the
// AS that follows a view's VIEW; 0 for other kinds, or when not found.
size_t body_start(const std::vector<Token>& tokens, std::string_view kind) {
  std::vector<size_t> words;
  for (size_t i = 0; i < tokens.size(); ++i)
    if (!is_blank(tokens[i])) words.push_back(i);
  const auto at = [&](size_t w, std::string_view word) {
    return w < words.size() && is_word(tokens[words[w]], word);
  };
  if (core::iequals_ascii(kind, "TRIGGER")) {
    for (size_t w = 0; w < words.size(); ++w)
      if (at(w, "FOR") && at(w + 1, "EACH") && at(w + 2, "ROW")) return words[w];
  } else if (core::iequals_ascii(kind, "VIEW")) {
    bool view = false;
    for (size_t w = 0; w < words.size(); ++w) {
      if (at(w, "VIEW")) view = true;
      if (view && at(w, "AS")) return words[w];
    }
  }
  return 0;
}

bool starts_with_char(const Token& t, char c) {
  return t.kind == Token::Kind::other && !t.name.empty() && t.name.front() == c;
}

// True when the body holds "db.x" (two parts, no call) and also the
// database's name as the last part of a name: then db.x may as well be
// column x of a table or alias named db.
bool ambiguous(const std::vector<Token>& all, size_t from, std::string_view db) {
  std::vector<const Token*> t;
  for (size_t i = from; i < all.size(); ++i)
    if (!is_blank(all[i])) t.push_back(&all[i]);
  const auto starts = [&](size_t i, char c) { return i < t.size() && starts_with_char(*t[i], c); };
  bool last_part = false, reference = false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i]->kind != Token::Kind::name || t[i]->name != db) continue;
    const bool after_dot =
        i > 0 && t[i - 1]->kind == Token::Kind::other && t[i - 1]->name.back() == '.';
    if (!starts(i + 1, '.'))
      last_part = true;
    else if (!after_dot && t[i + 1]->name == "." && i + 2 < t.size() &&
             t[i + 2]->kind == Token::Kind::name && !starts(i + 3, '.') && !starts(i + 3, '('))
      reference = true;
  }
  return last_part && reference;
}

}  // namespace

DefinitionRetarget::DefinitionRetarget(std::string from, std::string to,
                                       std::function<DatabaseNames()> names)
    : from_(std::move(from)), to_(std::move(to)), read_names_(std::move(names)) {}

const DatabaseNames& DefinitionRetarget::names() {
  if (!names_) names_ = read_names_ ? read_names_() : DatabaseNames{};
  return *names_;
}

RetargetedDefinition DefinitionRetarget::operator()(std::string_view definition,
                                                    std::string_view kind,
                                                    const std::optional<std::string>& sql_mode) {
  if (from_.empty() || from_ == to_) return {std::string(definition), std::nullopt};
  const script::MysqlQuoting quoting =
      sql_mode ? script::mysql_quoting(*sql_mode) : script::MysqlQuoting{};
  const std::vector<Token> t = tokens_of(definition, quoting);
  const size_t body = body_start(t, kind);
  const bool unsure = ambiguous(t, body, from_);
  // Quoted, whatever the original: a bare name may be a reserved word.
  const std::string quoted_to = engines::quote_ident(records::DbType::mysql, to_);
  // Dynamic SQL in a text (and the code of an executable comment) names
  // the database in backticks as well; in a text the new name's quote and
  // backslash are escaped as the text's own are.
  const std::string quoted_from = engines::quote_ident(records::DbType::mysql, from_) + ".";
  const std::string moved_from = to_.empty() ? "" : quoted_to + ".";
  const auto in_text = [&](std::string_view text) {
    std::string inside = moved_from;
    if (quoting.backslash_escapes) inside = replace_all(inside, "\\", "\\\\");
    return replace_all(text, quoted_from,
                       replace_all(inside, text.substr(0, 1), std::string(2, text.front())));
  };

  RetargetedDefinition out;
  out.text.reserve(definition.size());
  for (size_t i = 0; i < t.size(); ++i) {
    const bool after_dot = i > 0 && t[i - 1].kind == Token::Kind::other && !t[i - 1].name.empty() &&
                           t[i - 1].name.back() == '.';
    const bool qualifier = t[i].kind == Token::Kind::name && t[i].name == from_ && !after_dot &&
                           i + 1 < t.size() && starts_with_char(t[i + 1], '.');
    if (t[i].text) {
      out.text += in_text(t[i].bytes);
      continue;
    }
    if (t[i].comment) {
      out.text += replace_all(t[i].bytes, quoted_from, moved_from);
      continue;
    }
    if (!qualifier) {
      out.text.append(t[i].bytes);
      continue;
    }
    bool follows = i < body || !unsure;
    if (!follows && t[i + 1].name == "." && i + 2 < t.size() &&
        t[i + 2].kind == Token::Kind::name) {
      // db.x.y and db.f() name the database whatever else is called db.
      const std::string& x = t[i + 2].name;
      follows = (i + 3 < t.size() &&
                 (starts_with_char(t[i + 3], '.') || starts_with_char(t[i + 3], '('))) ||
                (names().objects.count(x) != 0 && names().columns.count(core::ascii_lower(x)) == 0);
      if (!follows && !out.kept)
        out.kept = std::string(t[i].bytes) + "." + std::string(t[i + 2].bytes);
    }
    if (!follows) {
      out.text.append(t[i].bytes);
    } else if (to_.empty()) {
      // The qualifier goes with its dot and the blanks around it.
      std::string_view rest = t[++i].bytes;
      rest.remove_prefix(rest.find('.') + 1);
      while (!rest.empty() && core::is_ascii_space(rest.front())) rest.remove_prefix(1);
      out.text.append(rest);
    } else {
      out.text.append(quoted_to);
    }
  }
  return out;
}

std::string kept_reference_warning(std::string_view reference, std::string_view database) {
  return fmt::format(
      "The definition was kept as written: {} may name the table or alias {} as well as the "
      "database {}; check it and change it by hand if it meant the database.",
      reference, database, database);
}

}  // namespace quorsql::dump_text
