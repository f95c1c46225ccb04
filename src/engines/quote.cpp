#include "engines/quote.hpp"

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

std::string mysql_quote_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\\' || c == '\'') out += c;
    out += c;
  }
  out += '\'';
  return out;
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
