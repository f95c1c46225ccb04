#include "engines/postgres/pg_cell_text.hpp"

#include <cstring>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <boost/json/parse.hpp>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "engines/number_text.hpp"

namespace quorsql::engines::postgres {
namespace {

// Built-in type OIDs (fixed by the server's catalog).
constexpr Oid kBool = 16, kBytea = 17, kJson = 114, kFloat4 = 700, kFloat8 = 701,
              kTimestamptz = 1184, kJsonb = 3802;

// A JSON rewriter over the server's text: tokens are copied as written, so
// numbers keep their digits and strings their escapes.
class JsonCompactor {
 public:
  explicit JsonCompactor(std::string_view s) : s_(s) {}
  std::optional<std::string> run() {
    std::string out;
    if (!value(out)) return std::nullopt;
    skip_ws();
    if (i_ != s_.size()) return std::nullopt;
    return out;
  }

 private:
  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  bool string_token(std::string& out) {
    const size_t start = i_++;
    while (i_ < s_.size() && s_[i_] != '"') i_ += s_[i_] == '\\' ? 2 : 1;
    if (i_ >= s_.size()) return false;
    ++i_;
    out.append(s_.substr(start, i_ - start));
    return true;
  }
  bool value(std::string& out) {
    skip_ws();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '"') return string_token(out);
    if (c == '[') {
      ++i_;
      out.push_back('[');
      skip_ws();
      if (i_ < s_.size() && s_[i_] == ']') {
        ++i_;
        out.push_back(']');
        return true;
      }
      for (;;) {
        if (!value(out)) return false;
        skip_ws();
        if (i_ >= s_.size()) return false;
        if (s_[i_] == ']') {
          ++i_;
          out.push_back(']');
          return true;
        }
        if (s_[i_] != ',') return false;
        ++i_;
        out.push_back(',');
      }
    }
    if (c == '{') return object(out);
    // Numbers, true, false, null: copied as they stand.
    const size_t start = i_;
    while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != ']' && s_[i_] != '}' && s_[i_] != ' ' &&
           s_[i_] != '\t' && s_[i_] != '\n' && s_[i_] != '\r')
      ++i_;
    if (i_ == start) return false;
    out.append(s_.substr(start, i_ - start));
    return true;
  }
  bool object(std::string& out) {
    ++i_;
    struct Member {
      std::string key;   // decoded, for ordering
      std::string text;  // "key":value as written
    };
    std::vector<Member> members;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
    } else {
      for (;;) {
        skip_ws();
        if (i_ >= s_.size() || s_[i_] != '"') return false;
        Member m;
        if (!string_token(m.text)) return false;
        boost::system::error_code ec;
        auto k = boost::json::parse(m.text, ec);
        if (ec || !k.is_string()) return false;
        m.key = std::string(k.get_string());
        skip_ws();
        if (i_ >= s_.size() || s_[i_] != ':') return false;
        ++i_;
        m.text.push_back(':');
        if (!value(m.text)) return false;
        members.push_back(std::move(m));
        skip_ws();
        if (i_ >= s_.size()) return false;
        if (s_[i_] == '}') {
          ++i_;
          break;
        }
        if (s_[i_] != ',') return false;
        ++i_;
      }
    }
    // Stable, so among equal keys the last one written stays last.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.key < b.key; });
    out.push_back('{');
    bool first = true;
    for (size_t m = 0; m < members.size(); ++m) {
      if (m + 1 < members.size() && members[m + 1].key == members[m].key) continue;
      if (!first) out.push_back(',');
      first = false;
      out.append(members[m].text);
    }
    out.push_back('}');
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

// bytea cells arrive by the million; a table lookup per digit keeps their
// decoding off the profile.
const std::array<int8_t, 256>& hex_digit_values() {
  static const auto table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<int8_t>(i);
    for (int i = 0; i < 6; ++i) {
      t['a' + i] = static_cast<int8_t>(10 + i);
      t['A' + i] = static_cast<int8_t>(10 + i);
    }
    return t;
  }();
  return table;
}

// The bytes `hex` decodes to, counted without decoding them; none when
// decode_hex would refuse it.
std::optional<size_t> hex_byte_count(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  // Eight digits at a time: a query's result counts every byte of every
  // bytea cell. Each byte is lifted by 0x80 first, so subtracting a bound
  // below 0x80 never borrows from its neighbour, and the high bit left says
  // whether the byte reached the bound.
  constexpr uint64_t k01 = 0x0101010101010101ULL, k80 = 0x8080808080808080ULL;
  auto all_hex = [&](uint64_t v) {
    const uint64_t up = v | k80, low = (v | (k01 * 0x20)) | k80;
    const uint64_t digit = (up - k01 * '0') & ~(up - k01 * ('9' + 1));
    const uint64_t letter = (low - k01 * 'a') & ~(low - k01 * ('f' + 1));
    return (v & k80) == 0 && ((digit | letter) & k80) == k80;
  };
  size_t i = 0;
  for (; i + 8 <= hex.size(); i += 8) {
    uint64_t v;
    std::memcpy(&v, hex.data() + i, 8);
    if (!all_hex(v)) return std::nullopt;
  }
  if (i < hex.size()) {
    uint64_t v = k01 * '0';  // digits past the end
    std::memcpy(&v, hex.data() + i, hex.size() - i);
    if (!all_hex(v)) return std::nullopt;
  }
  return hex.size() / 2;
}

std::optional<std::string> decode_hex(std::string_view hex) {
  const auto& table = hex_digit_values();
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out(hex.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = table[static_cast<unsigned char>(hex[2 * i])];
    const int lo = table[static_cast<unsigned char>(hex[2 * i + 1])];
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<char>((hi << 4) | lo);
  }
  return out;
}

std::string float_text(std::string_view v, bool single) {
  if (single) {
    if (const auto f = core::parse_float(v)) return engines::plain_float_text(*f);
  } else {
    if (const auto d = core::parse_double(v)) return engines::plain_double_text(*d);
  }
  return std::string(v);
}

}  // namespace

std::optional<std::string> compact_sorted_json(std::string_view json) {
  return JsonCompactor(json).run();
}

std::string_view pg_value_text(Oid type, std::string_view v, std::string& scratch,
                               BytesText bytes_text) {
  switch (type) {
    case kBool:
      return v == "t" ? "true" : v == "f" ? "false" : v;
    case kFloat4:
      return scratch = float_text(v, true);
    case kFloat8:
      return scratch = float_text(v, false);
    case kJsonb:
      // Only jsonb has a normal form; json keeps its text as stored.
      if (auto c = compact_sorted_json(v)) return scratch = std::move(*c);
      return v;
    case kBytea:
      if (v.starts_with("\\x")) {
        // The server's hex form is the file form with another mark.
        if (bytes_text == BytesText::hex) {
          // Into the reused scratch text: exports meet this once per row.
          scratch.assign("0x");
          scratch.append(v.substr(2));
          for (size_t k = 2; k < scratch.size(); ++k) scratch[k] = core::ascii_lower(scratch[k]);
          return scratch;
        }
        if (auto n = pg_value_size_shown(type, v, bytes_text)) return scratch = bytes_size_text(*n);
        if (auto bytes = decode_hex(v.substr(2))) return scratch = std::move(*bytes);
      }
      return v;
    case kTimestamptz:
      // Sessions run in UTC; the zone mark is then always "+00".
      if (v.ends_with("+00")) return v.substr(0, v.size() - 3);
      return v;
    default:
      return v;
  }
}

std::optional<size_t> pg_value_size_shown(Oid type, std::string_view v, BytesText bytes) {
  if (type != kBytea || bytes == BytesText::hex || !v.starts_with("\\x")) return std::nullopt;
  // A grid page shows a few hundred such sizes: no need to decode them.
  if (bytes == BytesText::size_only) return hex_byte_count(v.substr(2));
  const auto decoded = decode_hex(v.substr(2));
  if (!decoded) return std::nullopt;
  if (bytes == BytesText::text_when_utf8 && core::is_valid_utf8(*decoded)) return std::nullopt;
  return decoded->size();
}

std::optional<std::string> pg_cell_text(const Row& row, size_t i, BytesText bytes) {
  auto v = row.value(i);
  if (!v) return std::nullopt;
  std::string scratch;
  const std::string_view text = pg_value_text(row.column(i).type, *v, scratch, bytes);
  if (text.data() == scratch.data()) return scratch;
  return std::string(text);
}

}  // namespace quorsql::engines::postgres
