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
  // Most texts hold neither character: each is looked for with memchr and
  // the runs between them go in one append.
  size_t from = 0;
  size_t quote = text.find('\'');
  size_t backslash = text.find('\\');
  while (quote != backslash) {  // equal only when both are npos
    const size_t i = std::min(quote, backslash);
    out.append(text.data() + from, i - from + 1);
    out += text[i];
    from = i + 1;
    if (i == quote)
      quote = text.find('\'', from);
    else
      backslash = text.find('\\', from);
  }
  out.append(text.data() + from, text.size() - from);
  out += '\'';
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
