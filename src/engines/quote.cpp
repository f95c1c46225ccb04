#include "engines/quote.hpp"

#include <algorithm>

namespace quorsql::engines {
namespace {

std::string wrap(std::string_view name, char open, char close) {
  std::string out;
  out.reserve(name.size() + 2);
  out += open;
  for (char ch : name) {
    if (ch == close) out += close;
    out += ch;
  }
  out += close;
  return out;
}

}  // namespace

std::string quote_ident(records::DbType engine, std::string_view name) {
  switch (engine) {
    case records::DbType::postgres:
    case records::DbType::sqlite:
      return wrap(name, '"', '"');
    case records::DbType::mssql:
      return wrap(name, '[', ']');
    case records::DbType::mysql:
    case records::DbType::mariadb:
      break;
  }
  return wrap(name, '`', '`');
}

std::string quote_qualified(records::DbType engine, std::string_view qualifier,
                            std::string_view name) {
  if (qualifier.empty()) return quote_ident(engine, name);
  return quote_ident(engine, qualifier) + "." + quote_ident(engine, name);
}

std::string mysql_quote_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_mysql_quote_literal(out, text);
  return out;
}

void append_mysql_quote_literal(std::string& out, std::string_view text) {
  out += '\'';
  // Most texts hold none of these characters: each is looked for with
  // memchr and the runs between them go in one append. A carriage return
  // and a NUL are written as escapes: the stock client drops a CR that ends
  // an input line and refuses a NUL, where a dump must load byte for byte.
  constexpr char kMarked[] = {'\'', '\\', '\r', '\0'};
  constexpr size_t kKinds = sizeof kMarked;
  size_t next[kKinds];
  for (size_t k = 0; k < kKinds; ++k) next[k] = text.find(kMarked[k]);
  size_t from = 0;
  for (;;) {
    const size_t i = *std::min_element(next, next + kKinds);
    if (i == std::string_view::npos) break;
    out.append(text.data() + from, i - from);
    switch (text[i]) {
      case '\r':
        out += "\\r";
        break;
      case '\0':
        out += "\\0";
        break;
      default:  // a quote or a backslash, doubled
        out += text[i];
        out += text[i];
    }
    from = i + 1;
    for (size_t k = 0; k < kKinds; ++k)
      if (next[k] == i) next[k] = text.find(kMarked[k], from);
  }
  out.append(text.data() + from, text.size() - from);
  out += '\'';
}

std::string sqlite_quote_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_sqlite_quote_literal(out, text);
  return out;
}

void append_sqlite_quote_literal(std::string& out, std::string_view text) {
  // The sqlite3 shell drops a CR that ends an input line, so each run of
  // them is written as char(13, ...) joined to the quoted pieces around it.
  const size_t start = out.size();
  const auto join = [&] {
    if (out.size() > start) out += "||";
  };
  for (size_t from = 0;;) {
    const size_t cr = std::min(text.find('\r', from), text.size());
    if (cr > from || text.empty()) {
      join();
      out += '\'';
      for (size_t i = from; i < cr; ++i) {
        if (text[i] == '\'') out += '\'';
        out += text[i];
      }
      out += '\'';
    }
    if (cr == text.size()) return;
    size_t end = cr + 1;
    while (end < text.size() && text[end] == '\r') ++end;
    join();
    out += "char(13";
    for (size_t i = cr + 1; i < end; ++i) out += ",13";
    out += ')';
    from = end;
  }
}

}  // namespace quorsql::engines

namespace quorsql::engines {

std::vector<std::string> quote_literals(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back(wrap(t, '\'', '\''));
  return out;
}

std::string comment_text(std::string_view name) {
  std::string out(name);
  for (char& ch : out)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
  return out;
}

}  // namespace quorsql::engines
