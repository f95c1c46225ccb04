#include "transfer/view_casts.hpp"

#include <algorithm>
#include <variant>
#include <vector>

#include "core/text.hpp"
#include "script/sql_lexer.hpp"
#include "transfer/type_mapping.hpp"

namespace quorsql::transfer {
namespace {

namespace tc = type_class;

// The view's text in pieces: the lexer's words, literals and quoted names
// as they are, white space and comments as separators, every other byte a
// piece of its own, and "::" one piece.
enum class Kind { word, text, name, space, punct, cast, rewritten, opaque };

struct Piece {
  Kind kind;
  std::string text;
};

bool is_punct(const Piece& p, std::string_view c) { return p.kind == Kind::punct && p.text == c; }
bool is_space_byte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::vector<Piece> pieces_of(std::string_view s) {
  script::SqlLexer lexer(script::ScriptDialect::postgres);
  std::vector<Piece> out;
  for (size_t pos = 0; pos < s.size();) {
    const script::Span span = lexer.next(s, pos);
    const std::string bytes(span.bytes);
    switch (span.kind) {
      case script::SpanKind::word:
        out.push_back({Kind::word, bytes});
        break;
      case script::SpanKind::text:
        out.push_back({span.closed ? Kind::text : Kind::opaque, bytes});
        break;
      case script::SpanKind::name:
        out.push_back({span.closed ? Kind::name : Kind::opaque, bytes});
        break;
      case script::SpanKind::line_comment:
      case script::SpanKind::block_comment:
        out.push_back({Kind::space, bytes});
        break;
      case script::SpanKind::dollar:
        out.push_back({Kind::opaque, bytes});
        break;
      case script::SpanKind::semicolon:
        out.push_back({Kind::punct, bytes});
        break;
      case script::SpanKind::other:
        for (size_t i = 0; i < bytes.size();) {
          if (is_space_byte(bytes[i])) {
            size_t j = i;
            while (j < bytes.size() && is_space_byte(bytes[j])) ++j;
            out.push_back({Kind::space, bytes.substr(i, j - i)});
            i = j;
          } else if (bytes.compare(i, 2, "::") == 0) {
            out.push_back({Kind::cast, "::"});
            i += 2;
          } else {
            out.push_back({Kind::punct, bytes.substr(i, 1)});
            ++i;
          }
        }
        break;
    }
  }
  return out;
}

bool is_chain_piece(const Piece& p) { return p.kind == Kind::word || p.kind == Kind::name; }

// The first piece of the dotted name that ends at `k` (schema.table.column).
size_t chain_start(const std::vector<Piece>& out, size_t k) {
  while (k >= 2 && is_punct(out[k - 1], ".") && is_chain_piece(out[k - 2])) k -= 2;
  return k;
}

// Where the operand of a "::" that follows `out` begins; none when it is
// anything but a name, a literal, a call, one group or a rewritten cast.
std::optional<size_t> operand_start(const std::vector<Piece>& out) {
  if (out.empty()) return std::nullopt;
  const size_t k = out.size() - 1;
  const Piece& last = out[k];
  size_t start = k;
  if (is_punct(last, ")")) {
    int depth = 0;
    for (size_t i = k;; --i) {
      if (is_punct(out[i], ")")) ++depth;
      if (is_punct(out[i], "(") && --depth == 0) {
        start = i;
        break;
      }
      if (i == 0) return std::nullopt;
    }
    // A call: the function's name right before its group.
    if (start > 0 && is_chain_piece(out[start - 1])) start = chain_start(out, start - 1);
  } else if (last.kind == Kind::text) {
    // A typed literal (DATE '...') is cast as a whole, which is not one piece.
    if (k >= 2 && out[k - 1].kind == Kind::space && out[k - 2].kind == Kind::word) {
      const std::string w = core::ascii_upper(out[k - 2].text);
      if (w == "DATE" || w == "TIME" || w == "TIMESTAMP" || w == "INTERVAL") return std::nullopt;
    }
  } else if (is_chain_piece(last)) {
    // CASE ... END is an operand of many pieces.
    if (last.kind == Kind::word && core::iequals_ascii(last.text, "END")) return std::nullopt;
    start = chain_start(out, k);
  } else if (last.kind != Kind::rewritten) {
    return std::nullopt;
  }
  // Whatever touches the operand's start binds to it: a prefix (E'...'), a
  // member access, a subscript or a cast left as written.
  if (start > 0) {
    const Piece& before = out[start - 1];
    if (before.kind != Kind::space && before.kind != Kind::punct) return std::nullopt;
    if (is_punct(before, ".") || is_punct(before, "]")) return std::nullopt;
  }
  return start;
}

// A type named after "::" at `j`: its text and the index of the piece
// after it; none for anything this rewrite does not read (arrays,
// schema-qualified or quoted type names).
struct TypeSpan {
  std::string text;
  size_t end;
};

std::optional<TypeSpan> type_after(const std::vector<Piece>& in, size_t j) {
  if (j >= in.size() || in[j].kind != Kind::word) return std::nullopt;
  const auto word_at = [&](size_t at, std::string_view w) {
    return at + 1 < in.size() && in[at].kind == Kind::space && in[at + 1].kind == Kind::word &&
           core::iequals_ascii(in[at + 1].text, w);
  };
  std::string type = in[j].text;
  const std::string first = core::ascii_upper(type);
  size_t i = j + 1;
  if ((first == "CHARACTER" && word_at(i, "VARYING")) ||
      (first == "DOUBLE" && word_at(i, "PRECISION"))) {
    type += " " + in[i + 1].text;
    i += 2;
  }
  if (i < in.size() && is_punct(in[i], "(")) {
    size_t k = i + 1;
    std::string args = "(";
    for (; k < in.size() && !is_punct(in[k], ")"); ++k) {
      const bool digits =
          in[k].kind == Kind::word && std::all_of(in[k].text.begin(), in[k].text.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; });
      if (!digits && !is_punct(in[k], ",") && in[k].kind != Kind::space) return std::nullopt;
      args += in[k].text;
    }
    if (k == in.size()) return std::nullopt;
    type += args + ")";
    i = k + 1;
  }
  if ((first == "TIME" || first == "TIMESTAMP") && (word_at(i, "WITH") || word_at(i, "WITHOUT"))) {
    if (!word_at(i + 2, "TIME") || !word_at(i + 4, "ZONE")) return std::nullopt;
    type += " " + in[i + 1].text + " time zone";
    i += 6;
  }
  if (i < in.size() && (is_punct(in[i], "[") || is_punct(in[i], ".") || is_punct(in[i], "(")))
    return std::nullopt;
  return TypeSpan{type, i};
}

// The type's name without its arguments, one space between words.
std::string bare_name(std::string_view normalized) {
  std::string out;
  int depth = 0;
  for (char c : normalized) {
    if (c == '(') ++depth;
    if (depth == 0 && !(c == ' ' && (out.empty() || out.back() == ' '))) out.push_back(c);
    if (c == ')') --depth;
  }
  return std::string(core::trim_ascii(out));
}

// The fractional digits of a time or timestamp: PostgreSQL keeps six
// unless the type says fewer.
std::optional<std::string> with_fraction(const char* name, const std::vector<uint32_t>& args) {
  const uint32_t digits = args.empty() ? 6 : args.front();
  if (digits > 6) return std::nullopt;
  return std::string(name) + "(" + std::to_string(digits) + ")";
}

// The CAST target of each class; none for the classes left alone.
struct Target {
  const std::vector<uint32_t>& args;
  std::optional<std::string> operator()(const tc::Integer&) const { return "SIGNED"; }
  std::optional<std::string> operator()(const tc::Float& f) const {
    return std::string(f.bytes == 4 ? "FLOAT" : "DOUBLE");
  }
  std::optional<std::string> operator()(const tc::Decimal& d) const {
    // As a column of the type arrives; a precision beyond the family's is
    // left to the destination to refuse.
    if (d.precision_scale) {
      const auto [p, s] = *d.precision_scale;
      if (p == 0 || p > 65 || s > 30 || s > p) return std::nullopt;
    }
    return render_type_class(d, DbType::mariadb);
  }
  std::optional<std::string> operator()(const tc::Varchar& v) const {
    return v.length ? "CHAR(" + std::to_string(*v.length) + ")" : std::string("CHAR");
  }
  std::optional<std::string> operator()(const tc::Text&) const { return "CHAR"; }
  std::optional<std::string> operator()(const tc::Date&) const { return "DATE"; }
  std::optional<std::string> operator()(const tc::Time&) const {
    return with_fraction("TIME", args);
  }
  std::optional<std::string> operator()(const tc::DateTime&) const {
    return with_fraction("DATETIME", args);
  }
  std::optional<std::string> operator()(const auto&) const { return std::nullopt; }
};

}  // namespace

std::optional<std::string> mysql_cast_target(std::string_view pg_type) {
  const std::string normalized = normalize_type_text(pg_type);
  // Types whose class the MySQL family's CAST gives with PostgreSQL's
  // values; a name the classifier does not know would read as text.
  static constexpr std::string_view kRead[] = {"SMALLINT",
                                               "INT2",
                                               "INTEGER",
                                               "INT",
                                               "INT4",
                                               "BIGINT",
                                               "INT8",
                                               "REAL",
                                               "FLOAT4",
                                               "FLOAT8",
                                               "DOUBLE PRECISION",
                                               "NUMERIC",
                                               "DECIMAL",
                                               "VARCHAR",
                                               "CHARACTER VARYING",
                                               "TEXT",
                                               "DATE",
                                               "TIME",
                                               "TIME WITHOUT TIME ZONE",
                                               "TIMESTAMP",
                                               "TIMESTAMP WITHOUT TIME ZONE"};
  const std::string name = bare_name(normalized);
  if (std::find(std::begin(kRead), std::end(kRead), name) == std::end(kRead)) return std::nullopt;
  const std::vector<uint32_t> args = type_args(normalized);
  return std::visit(Target{args}, classify_pg_type(normalized));
}

std::string pg_casts_as_mysql(std::string_view view_text) {
  if (view_text.find("::") == std::string_view::npos) return std::string(view_text);
  const std::vector<Piece> in = pieces_of(view_text);
  std::vector<Piece> out;
  out.reserve(in.size());
  for (size_t j = 0; j < in.size();) {
    if (in[j].kind == Kind::cast) {
      const auto start = operand_start(out);
      const auto type = start ? type_after(in, j + 1) : std::nullopt;
      const auto target = type ? mysql_cast_target(type->text) : std::nullopt;
      if (target) {
        std::string operand;
        for (size_t k = *start; k < out.size(); ++k) operand += out[k].text;
        out.resize(*start);
        out.push_back({Kind::rewritten, "CAST(" + operand + " AS " + *target + ")"});
        j = type->end;
        continue;
      }
    }
    out.push_back(in[j]);
    ++j;
  }
  std::string text;
  text.reserve(view_text.size() + 64);
  for (const auto& p : out) text += p.text;
  return text;
}

}  // namespace quorsql::transfer
