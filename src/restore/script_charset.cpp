#include "restore/script_charset.hpp"

#include <map>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <utility>

#include <unicode/ucnv.h>

#include "core/text.hpp"
#include "script/sql_lexer.hpp"

namespace quorsql::restore {

namespace {

// Letters and digits only, in lower case: PostgreSQL reads "ISO_8859_1",
// "iso88591" and "LATIN1" alike, and MySQL names are plain words.
std::string normal_name(std::string_view name) {
  std::string out;
  for (char c : name)
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
      out += core::ascii_lower(c);
  return out;
}

using Pair = std::pair<std::string_view, std::string_view>;

// MySQL's latin1 is Windows-1252, not ISO 8859-1.
constexpr Pair kMysqlSets[] = {
    {"latin1", "windows-1252"}, {"latin2", "ISO-8859-2"},
    {"latin5", "ISO-8859-9"},   {"latin7", "ISO-8859-13"},
    {"cp1250", "windows-1250"}, {"cp1251", "windows-1251"},
    {"cp1256", "windows-1256"}, {"cp1257", "windows-1257"},
    {"greek", "ISO-8859-7"},    {"hebrew", "ISO-8859-8"},
    {"koi8r", "KOI8-R"},        {"koi8u", "KOI8-U"},
    {"cp850", "ibm-850"},       {"cp852", "ibm-852"},
    {"cp866", "ibm-866"},       {"sjis", "Shift_JIS"},
    {"cp932", "windows-31j"},   {"ujis", "EUC-JP"},
    {"eucjpms", "EUC-JP"},      {"gbk", "GBK"},
    {"gb2312", "GB2312"},       {"gb18030", "GB18030"},
    {"big5", "Big5"},           {"euckr", "EUC-KR"},
};

constexpr Pair kPostgresSets[] = {
    {"latin1", "ISO-8859-1"},
    {"latin2", "ISO-8859-2"},
    {"latin3", "ISO-8859-3"},
    {"latin4", "ISO-8859-4"},
    {"latin5", "ISO-8859-9"},
    {"latin6", "ISO-8859-10"},
    {"latin7", "ISO-8859-13"},
    {"latin8", "ISO-8859-14"},
    {"latin9", "ISO-8859-15"},
    {"latin10", "ISO-8859-16"},
    {"iso88591", "ISO-8859-1"},
    {"iso88592", "ISO-8859-2"},
    {"iso88595", "ISO-8859-5"},
    {"iso88596", "ISO-8859-6"},
    {"iso88597", "ISO-8859-7"},
    {"iso88598", "ISO-8859-8"},
    {"iso88599", "ISO-8859-9"},
    {"iso885915", "ISO-8859-15"},
    {"win1250", "windows-1250"},
    {"win1251", "windows-1251"},
    {"win1252", "windows-1252"},
    {"win1253", "windows-1253"},
    {"win1254", "windows-1254"},
    {"win1255", "windows-1255"},
    {"win1256", "windows-1256"},
    {"win1257", "windows-1257"},
    {"win1258", "windows-1258"},
    {"win866", "ibm-866"},
    {"win874", "windows-874"},
    {"koi8", "KOI8-R"},
    {"koi8r", "KOI8-R"},
    {"koi8u", "KOI8-U"},
    {"eucjp", "EUC-JP"},
    {"euccn", "GB2312"},
    {"euckr", "EUC-KR"},
    {"sjis", "Shift_JIS"},
    {"big5", "Big5"},
    {"gbk", "GBK"},
    {"uhc", "windows-949"},
    {"gb18030", "GB18030"},
};

// A statement that sets the client's character set, and the name it sets:
// SET NAMES x, SET CHARACTER SET x, SET character_set_client = x, and
// PostgreSQL's SET client_encoding = 'x' (or TO x), inside a MySQL
// executable comment too.
std::optional<std::string> declared_name(std::string_view statement, bool postgres) {
  if (statement.size() > 300) return std::nullopt;
  static const std::regex kMysql(
      R"re(^set\s+(session\s+)?(names|character\s+set|charset|character_set_client\s*(=|:=))\s*['"`]?([A-Za-z0-9_-]+))re",
      std::regex::icase);
  static const std::regex kPostgres(
      R"re(^\s*set\s+(session\s+)?(names|client_encoding\s*(=|to))\s*['"]?([A-Za-z0-9_-]+))re",
      std::regex::icase);
  std::smatch m;
  if (postgres) {
    const std::string text(statement);
    if (std::regex_search(text, m, kPostgres)) return m[4].str();
  } else {
    const std::string code(script::past_executable_comment_opener(statement));
    if (std::regex_search(code, m, kMysql)) return m[4].str();
  }
  return std::nullopt;
}

}  // namespace

std::string charset_converter_name(std::string_view name, bool postgres) {
  const std::string key = normal_name(name);
  for (const auto& [set, converter] :
       postgres ? std::span<const Pair>(kPostgresSets) : std::span<const Pair>(kMysqlSets))
    if (key == set) return std::string(converter);
  return {};
}

void DeclaredCharset::note(std::string_view statement) {
  const bool postgres = dialect_ == script::ScriptDialect::postgres;
  // Every form read below is a SET of at most 300 bytes: the rest (the
  // rows of a dump) is passed over without a regex.
  if (statement.size() > 300) return;
  std::string_view code = postgres ? statement : script::past_executable_comment_opener(statement);
  if (postgres) {
    while (!code.empty() && std::string_view(" \t\n\v\f\r").find(code[0]) != std::string_view::npos)
      code.remove_prefix(1);
  }
  if (!core::istarts_with_ascii(code, "set")) return;
  if (!postgres && statement.size() <= 300) {
    // A dump keeps the set in a variable around each CREATE and puts it
    // back from there: "SET @saved_cs_client = @@character_set_client".
    static const std::regex kSave(
        R"re(^set\s+@(\w+)\s*:?=\s*@@(session\.)?character_set_client\b)re", std::regex::icase);
    static const std::regex kBack(R"re(^set\s+(session\s+)?character_set_client\s*:?=\s*@(\w+))re",
                                  std::regex::icase);
    const std::string code(script::past_executable_comment_opener(statement));
    std::smatch m;
    if (std::regex_search(code, m, kSave)) {
      saved_[core::ascii_lower(m[1].str())] = converter_;
      return;
    }
    if (std::regex_search(code, m, kBack)) {
      if (auto it = saved_.find(core::ascii_lower(m[2].str())); it != saved_.end())
        converter_ = it->second;
      return;
    }
  }
  if (auto name = declared_name(statement, postgres)) {
    // DEFAULT puts back the server's own set, UTF-8 for the sessions a
    // restore opens.
    converter_ = charset_converter_name(*name, postgres);
  }
}

std::string DeclaredCharset::shown(std::string_view bytes) const {
  if (converter_.empty() || bytes.empty()) return std::string(bytes);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = static_cast<int32_t>(bytes.size());
  const int32_t needed =
      ucnv_convert("UTF-8", converter_.c_str(), nullptr, 0, bytes.data(), length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(bytes);
  std::string out(static_cast<std::size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  ucnv_convert("UTF-8", converter_.c_str(), out.data(), needed, bytes.data(), length, &status);
  if (U_FAILURE(status)) return std::string(bytes);
  return out;
}

}  // namespace quorsql::restore
