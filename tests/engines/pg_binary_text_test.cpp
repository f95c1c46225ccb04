// COPY's binary stream read without a server: rows cut across pieces
// anywhere, and streams that do not fit the format or the columns.
#include "engines/postgres/pg_binary_text.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "engines/postgres/pg_select_stream.hpp"

namespace quorsql::engines::postgres {
namespace {

constexpr Oid kInt4 = 23, kText = 25, kDate = 1082;

// The low `bytes` bytes of v, most significant first as COPY orders its integers: be(3, 2) is 00
// 03. Higher bits are dropped.
std::string be(uint64_t v, size_t bytes) {
  std::string out;
  for (size_t i = bytes; i-- > 0;) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// A value behind its four-byte length: field(be(42, 4)) is 00 00 00 04 00 00 00 2A.
std::string field(std::string_view bytes) { return be(bytes.size(), 4) + std::string(bytes); }
// NULL is the length -1 with no bytes after it, unlike an empty value, whose length is 0.
const std::string kNull = be(0xFFFFFFFF, 4);
// The signature ends in a zero byte, so its length is given; a bare literal would stop before that
// byte. The flags and the extension length follow, both zero.
const std::string kHeader = std::string("PGCOPY\n\377\r\n\0", 11) + be(0, 4) + be(0, 4);
// The trailer is a field count of -1 where the next row's count would stand.
const std::string kTrailer = be(0xFFFF, 2);

// Joins the rows into one string to compare: a row in parentheses, a value in brackets. An empty
// value gives "[]" and so stays apart from NULL.
class Texts final : public RowSink {
 public:
  void set_columns(std::vector<std::string>, std::vector<std::string>) override {}
  bool has_columns() const override { return true; }
  void begin_row() override { text += "("; }
  void cell(std::optional<std::string_view> t) override {
    text += t ? "[" + std::string(*t) + "]" : "NULL";
  }
  void end_row() override { text += ")"; }
  uint64_t rows_total() const override { return 0; }
  std::string text;
};

const std::vector<Oid> kColumns = {kInt4, kText, kDate};
// Two rows; the header has an extension of three bytes to skip.
const std::string kStream = std::string("PGCOPY\n\377\r\n\0", 11) + be(0, 4) + be(3, 4) + "ext" +
                            be(3, 2) + field(be(42, 4)) + field("a\tb\\") + field(be(0, 4)) +
                            be(3, 2) + kNull + field("") + field(be(0xFFFFFFFF, 4)) + kTrailer;

// The cuts are ascending offsets into the stream, not lengths: {4, 10} on 12 bytes hands over 4, 6
// and 2 bytes. The rest after the last cut goes in even when empty, and finish() comes last
// because only then is a missing end known.
std::string read_in_pieces(const std::string& stream, const std::vector<size_t>& cuts) {
  Texts out;
  BinaryCopyReader reader(kColumns, out);
  size_t at = 0;
  for (size_t cut : cuts) {
    reader.take(std::string_view(stream).substr(at, cut - at));
    at = cut;
  }
  reader.take(std::string_view(stream).substr(at));
  reader.finish();
  return out.text;
}

TEST(BinaryCopyReader, RowsCutAnywhereReadTheSame) {
  // Dates count days from 2000-01-01: 0 is that day and 0xFFFFFFFF, read as -1, the day before.
  // The tab and the backslash come out unescaped.
  const std::string expected = "([42][a\tb\\][2000-01-01])(NULL[][1999-12-31])";
  EXPECT_EQ(read_in_pieces(kStream, {}), expected);
  // Both ends are included: cutting at 0 makes the first piece empty, cutting at the full size the
  // last one.
  for (size_t cut = 0; cut <= kStream.size(); ++cut)
    EXPECT_EQ(read_in_pieces(kStream, {cut}), expected) << cut;
  // One byte a piece, so that each length and each longer value is split everywhere at once.
  std::vector<size_t> every;
  for (size_t cut = 1; cut < kStream.size(); ++cut) every.push_back(cut);
  EXPECT_EQ(read_in_pieces(kStream, every), expected);
}

TEST(BinaryCopyReader, StreamsThatDoNotFitAreRefused) {
  // This row fits kColumns, so a case built on it fails for its named reason alone.
  const std::string row = be(3, 2) + field(be(1, 4)) + field("x") + kNull;
  // Bit 16 of the flags announces OIDs, and 0xFFFFFFFE is the length -2. The last two streams are
  // right as far as they go; only the end of the input shows what they lack.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"another signature", "PGCOPY\n\377\r\n\1" + kStream.substr(11)},
      {"rows with OIDs",
       std::string("PGCOPY\n\377\r\n\0", 11) + be(1 << 16, 4) + be(0, 4) + row + kTrailer},
      {"too few fields", kHeader + be(2, 2) + field(be(1, 4)) + field("x") + kTrailer},
      {"an int4 of three bytes",
       kHeader + be(3, 2) + field(be(1, 3)) + field("x") + kNull + kTrailer},
      {"a length below -1", kHeader + be(3, 2) + be(0xFFFFFFFE, 4) + kTrailer},
      {"bytes after the trailer", kHeader + row + kTrailer + row},
      {"no trailer", kHeader + row},
      {"a row cut short", kHeader + row.substr(0, row.size() - 1)},
  };
  for (const auto& [what, stream] : cases) {
    SCOPED_TRACE(what);
    EXPECT_THROW(read_in_pieces(stream, {}), Error);
  }
}

// Values no server sends for the type are refused rather than misread.
TEST(PgBinaryValueText, MalformedValues) {
  std::string scratch;
  // A numeric starts with four two-byte words (digit count, weight, sign, scale) before its
  // base-10000 digits. The time is one microsecond past 24:00; the timestamp is one above the
  // lowest int64, which PostgreSQL keeps for -infinity.
  const std::vector<std::pair<Oid, std::string>> cases = {
      {16, ""},                                                          // bool
      {20, be(1, 4)},                                                    // int8 of four bytes
      {701, be(1, 4)},                                                   // float8 of four bytes
      {1700, be(1, 2) + be(0, 2) + be(0, 2)},                            // numeric header cut
      {1700, be(1, 2) + be(0, 2) + be(0, 2) + be(0, 2)},                 // a digit missing
      {1700, be(1, 2) + be(0, 2) + be(0, 2) + be(0, 2) + be(10000, 2)},  // digit past 9999
      {1700, be(0, 2) + be(0, 2) + be(0x8000, 2) + be(0, 2)},            // unknown sign
      {2950, std::string(15, 'x')},                                      // uuid
      {1083, be(86400000001ULL, 8)},                                     // time past 24:00
      {1114, be(0x8000000000000001ULL, 8)},                              // before the calendar
  };
  for (const auto& [type, value] : cases)
    EXPECT_EQ(pg_binary_value_text(type, value, scratch, BytesText::hex), std::nullopt)
        << type << " " << value.size();
}

}  // namespace
}  // namespace quorsql::engines::postgres
