/*
 * Turns the bytes of a server answer into calls on a TokenSink. parse_tokens runs a Parser, which
 * reads a token byte, decodes what follows through a bounds-checked Reader and goes on to the next
 * token. Column metadata has to come before rows: columns() keeps the list in cols_, and row()
 * needs it to know how to read its cells. The table kTypes drives both sides, telling
 * read_type_info how a type is described, and read_value and decode_bytes how its values are
 * framed and decoded. Bytes that do not fit raise an Error, while sink calls already made stand.
 */
#include "engines/mssql/tds_tokens.hpp"

#include <array>
#include <cstring>
#include <iterator>

#include <fmt/core.h>

#include "core/error.hpp"
#include "engines/mssql/tds_text.hpp"

namespace quorsql::engines::mssql {

namespace {

// Being noreturn, it can stand at the end of a function that returns a value, as in decode_bytes
// and read_value.
[[noreturn]] void malformed(std::string_view what) {
  throw Error::format("TDS protocol error: {}", what);
}

// Reads forward through a view of the answer. take() compares the request with what is left before
// it moves, so pos_ never passes the end, and the other readers get that check by going through
// it. The views handed out point into the caller's buffer and must not outlive it.
class Reader {
 public:
  explicit Reader(std::string_view d) : d_(d) {}
  size_t left() const { return d_.size() - pos_; }
  bool done() const { return pos_ >= d_.size(); }
  std::string_view take(size_t n) {
    if (n > left()) malformed("answer ends inside a token");
    auto s = d_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  void skip(size_t n) { take(n); }
  uint8_t u8() { return static_cast<uint8_t>(take(1)[0]); }
  // Little-endian and unsigned; n may be at most 8, the width of the result.
  uint64_t le(size_t n) {
    auto s = take(n);
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
      v |= static_cast<uint64_t>(static_cast<uint8_t>(s[i])) << (8 * i);
    return v;
  }
  uint16_t u16() { return static_cast<uint16_t>(le(2)); }
  uint32_t u32() { return static_cast<uint32_t>(le(4)); }
  uint64_t u64() { return le(8); }
  // The prefix counts UTF-16 units, not bytes: a prefix of 3 takes 6 bytes. us_varchar differs in
  // having a 2-byte prefix.
  std::string b_varchar() { return utf16le_to_utf8(take(static_cast<size_t>(u8()) * 2)); }
  std::string us_varchar() { return utf16le_to_utf8(take(static_cast<size_t>(u16()) * 2)); }

 private:
  std::string_view d_;
  size_t pos_ = 0;
};

// What follows a type's byte in the column metadata.
enum class Info : uint8_t {
  none,     // nothing: the width is the type's own
  width,    // a 1-byte width
  ushort,   // a 2-byte width; 0xFFFF for a (max) type, whose values come in PLP chunks
  ulong,    // a 4-byte width
  decimal,  // width, precision, scale
  scale,    // the fraction digits of a time
  xml,      // an optional schema: database, owner, collection
  udt,      // a 2-byte width, then the type's database, schema, name and assembly
};

// What comes before a value's bytes in a row.
enum class Length : uint8_t {
  none,      // no bytes: always NULL
  fixed,     // the type's width, never NULL
  byte,      // a 1-byte length; 0 for NULL
  ushort,    // a 2-byte length; 0xFFFF for NULL
  text_ptr,  // a text pointer (none for NULL), a timestamp, then a 4-byte length
  variant,   // a 4-byte length, then base type, properties and value
  plp,       // only ever PLP chunks
};

// What a value's bytes are.
enum class Decode : uint8_t {
  none,
  integer,
  bit,
  floating,
  money,
  datetime,
  guid,
  decimal,
  date,
  time,
  datetime2,
  datetimeoffset,
  code_page,
  utf16,
  xml,
  bytes,
};

// One type's description. info is used when metadata is read, length when a value is cut out of a
// row, and decode when its bytes become a Cell, so a new type needs a row here and code only where
// it brings a new kind.
struct TypeRow {
  TdsType type;
  std::string_view name;
  Info info;
  uint8_t width;  // the width of an Info::none type
  Length length;
  Decode decode;
  bool in_variant;  // may be the base type of a sql_variant
};

// Every type this parser knows, as the server sends it: the one place that
// says how each is described, framed, read and named.
constexpr auto kTypes = [] {
  using enum TdsType;
  // The order of rows is free, since they are found through kRowOfType. The nullable forms such as
  // intn are barred from sql_variant, whose values name the fixed type instead. daten has a fixed
  // width in its metadata yet still sends a length byte before its values, because it can be NULL.
  return std::to_array<TypeRow>({
      {null_type, "Null", Info::none, 0, Length::none, Decode::none, false},
      {int1, "Int1", Info::none, 1, Length::fixed, Decode::integer, true},
      {bit, "Bit", Info::none, 1, Length::fixed, Decode::bit, true},
      {int2, "Int2", Info::none, 2, Length::fixed, Decode::integer, true},
      {int4, "Int4", Info::none, 4, Length::fixed, Decode::integer, true},
      {datetim4, "Datetime4", Info::none, 4, Length::fixed, Decode::datetime, true},
      {flt4, "Float4", Info::none, 4, Length::fixed, Decode::floating, true},
      {money4, "Money4", Info::none, 4, Length::fixed, Decode::money, true},
      {money, "Money", Info::none, 8, Length::fixed, Decode::money, true},
      {datetime, "Datetime", Info::none, 8, Length::fixed, Decode::datetime, true},
      {flt8, "Float8", Info::none, 8, Length::fixed, Decode::floating, true},
      {int8, "Int8", Info::none, 8, Length::fixed, Decode::integer, true},
      {guid, "Guid", Info::width, 0, Length::byte, Decode::guid, true},
      {intn, "Intn", Info::width, 0, Length::byte, Decode::integer, false},
      {bitn, "Bitn", Info::width, 0, Length::byte, Decode::bit, false},
      {fltn, "Floatn", Info::width, 0, Length::byte, Decode::floating, false},
      {moneyn, "Money", Info::width, 0, Length::byte, Decode::money, false},
      {datetimn, "Datetimen", Info::width, 0, Length::byte, Decode::datetime, false},
      {decimaln, "Decimaln", Info::decimal, 0, Length::byte, Decode::decimal, true},
      {numericn, "Numericn", Info::decimal, 0, Length::byte, Decode::decimal, true},
      {daten, "Daten", Info::none, 3, Length::byte, Decode::date, true},
      {timen, "Timen", Info::scale, 0, Length::byte, Decode::time, true},
      {datetime2n, "Datetime2", Info::scale, 0, Length::byte, Decode::datetime2, true},
      {datetimeoffsetn, "DatetimeOffsetn", Info::scale, 0, Length::byte, Decode::datetimeoffset,
       true},
      {bigvarbin, "BigVarBin", Info::ushort, 0, Length::ushort, Decode::bytes, true},
      {bigvarchar, "BigVarChar", Info::ushort, 0, Length::ushort, Decode::code_page, true},
      {bigbinary, "BigBinary", Info::ushort, 0, Length::ushort, Decode::bytes, true},
      {bigchar, "BigChar", Info::ushort, 0, Length::ushort, Decode::code_page, true},
      {nvarchar, "NVarchar", Info::ushort, 0, Length::ushort, Decode::utf16, true},
      {nchar, "NChar", Info::ushort, 0, Length::ushort, Decode::utf16, true},
      {text, "Text", Info::ulong, 0, Length::text_ptr, Decode::code_page, false},
      {ntext, "NText", Info::ulong, 0, Length::text_ptr, Decode::utf16, false},
      {image, "Image", Info::ulong, 0, Length::text_ptr, Decode::bytes, false},
      {xml, "Xml", Info::xml, 0, Length::plp, Decode::xml, false},
      {udt, "Udt", Info::udt, 0, Length::plp, Decode::bytes, false},
      {ssvariant, "SSVariant", Info::ulong, 0, Length::variant, Decode::none, false},
  });
}();

// Text types carry their collation after the width.
constexpr bool has_collation(const TypeRow& row) {
  // UTF-16 types carry a collation too, although decoding them does not use it. xml has its own
  // Decode and so is left out.
  return row.decode == Decode::code_page || row.decode == Decode::utf16;
}

// Maps a type byte straight to its index in kTypes, with -1 for an unknown byte. It is filled at
// compile time; the int8_t entries limit the table to 128 rows.
constexpr std::array<int8_t, 256> kRowOfType = [] {
  std::array<int8_t, 256> at{};
  at.fill(-1);
  for (size_t i = 0; i < kTypes.size(); ++i)
    at[static_cast<uint8_t>(kTypes[i].type)] = static_cast<int8_t>(i);
  return at;
}();

// The row of `t`; null for a byte that is no type of ours.
const TypeRow* row_of(TdsType t) {
  const int8_t i = kRowOfType[static_cast<uint8_t>(t)];
  return i < 0 ? nullptr : &kTypes[i];
}

// Keeps the 5 raw bytes; they are turned into a code page when a value is decoded.
void read_collation(Reader& r, TypeInfo& t) {
  auto c = r.take(5);
  std::memcpy(t.collation.data(), c.data(), 5);
  t.has_collation = true;
}

// The precision and scale of a decimal, or the scale of a time: the
// metadata and a sql_variant's properties carry them alike.
void read_scale(Reader& r, Info info, TypeInfo& t) {
  // The limits matter later: time_bytes picks a width from the scale, and the sink receives the
  // scale with the value.
  if (info == Info::decimal) {
    t.precision = r.u8();
    t.scale = r.u8();
    if (t.scale > 38) malformed("decimal scale out of range");
  } else {
    t.scale = r.u8();
    if (t.scale > 7) malformed("time scale out of range");
  }
}

// Reads a type as column metadata and return values describe it: the type byte, the part its Info
// calls for, then the collation of a text type. The order is that of the wire, and one field read
// too few or too many would shift whatever follows. An unknown type byte has to stop the parse,
// because the length of its description is not known.
TypeInfo read_type_info(Reader& r) {
  TypeInfo t;
  const uint8_t tok = r.u8();
  t.type = static_cast<TdsType>(tok);
  const TypeRow* row = row_of(t.type);
  if (row == nullptr) malformed(fmt::format("unknown data type 0x{:02X}", tok));
  switch (row->info) {
    case Info::none:
      // No width is sent for these types, so it comes from the table; read_value later takes this
      // many bytes for a fixed type.
      t.max_length = row->width;
      break;
    case Info::width:
      t.max_length = r.u8();
      break;
    case Info::ushort:
      t.max_length = r.u16();
      // From here on plp, not the row's Length, decides how values of this column are read.
      t.plp = t.max_length == 0xFFFF;
      break;
    case Info::ulong:
      t.max_length = r.u32();
      break;
    case Info::decimal:
      t.max_length = r.u8();
      read_scale(r, row->info, t);
      break;
    case Info::scale:
      read_scale(r, row->info, t);
      break;
    case Info::xml:
      // A nonzero byte announces a schema. Its three names are read just to move past them.
      if (r.u8() != 0) {
        r.b_varchar();
        r.b_varchar();
        r.us_varchar();
      }
      t.plp = true;
      t.max_length = 0xFFFF;
      break;
    case Info::udt:
      t.max_length = r.u16();
      r.b_varchar();
      r.b_varchar();
      r.b_varchar();
      r.us_varchar();
      // Values come in chunks whatever the width says, so plp does not depend on max_length here.
      t.plp = true;
      break;
  }
  if (has_collation(*row)) read_collation(r, t);
  return t;
}

// Joins a value sent in chunks: an 8-byte total, then chunks with a 4-byte length each, up to a
// chunk of length 0. A total of all ones means NULL and has no chunks after it; an empty value has
// a total and the closing 0, and leaves null false.
std::string read_plp(Reader& r, bool& null) {
  const uint64_t total = r.u64();
  null = total == 0xFFFFFFFFFFFFFFFFull;
  std::string out;
  if (null) return out;
  // The total ending in FE means that the length is not known in advance. The total serves just as
  // a hint for reserving, and one larger than the bytes left is ignored, so it cannot cause an
  // oversized allocation.
  if (total != 0xFFFFFFFFFFFFFFFEull && total <= r.left()) out.reserve(total);
  for (;;) {
    const uint32_t chunk = r.u32();
    if (chunk == 0) break;
    out.append(r.take(chunk));
  }
  return out;
}

// Takes 1 to 8 bytes; an empty view would make the sign shift invalid.
int64_t signed_le(std::string_view s) {
  uint64_t v = 0;
  for (size_t i = 0; i < s.size(); ++i)
    v |= static_cast<uint64_t>(static_cast<uint8_t>(s[i])) << (8 * i);
  // Copies the sign bit into the upper bytes: FE FF reads as 0xFFFE, bit 15 is set, and the result
  // is -2. Eight bytes need no extension, and a shift by 64 would be undefined.
  if (s.size() < 8 && (v >> (8 * s.size() - 1)) & 1) v |= ~0ull << (8 * s.size());
  return static_cast<int64_t>(v);
}

uint64_t unsigned_le(std::string_view s) {
  uint64_t v = 0;
  for (size_t i = 0; i < s.size() && i < 8; ++i)
    v |= static_cast<uint64_t>(static_cast<uint8_t>(s[i])) << (8 * i);
  return v;
}

// The smallest of these widths that holds a day's ticks: scale 2 has 8,640,000 of them and fits 3
// bytes, scale 4 has 864,000,000 and fits 4, scale 7 has 864,000,000,000 and needs 5.
size_t time_bytes(uint8_t scale) { return scale <= 2 ? 3 : scale <= 4 ? 4 : 5; }

// The number of bytes sent picks the type, so intn and the fixed integers share this path.
Cell int_cell(std::string_view s) {
  switch (s.size()) {
    case 1:
      // A one-byte integer is unsigned in SQL Server (0 to 255), unlike the wider ones.
      return static_cast<uint8_t>(s[0]);
    case 2:
      return static_cast<int16_t>(signed_le(s));
    case 4:
      return static_cast<int32_t>(signed_le(s));
    case 8:
      return signed_le(s);
    default:
      malformed("integer of an odd width");
  }
}

// The amount is a count of ten-thousandths. The 8-byte form sends its high half first, with each
// half little-endian: 00 00 00 00 10 27 00 00 has hi 0 and lo 0x2710, which is 10000 or 1.0000.
// Reading it as one 8-byte number would swap the halves.
Cell money_cell(std::string_view s) {
  if (s.size() == 4) return Money{signed_le(s)};
  if (s.size() != 8) malformed("money of an odd width");
  const uint64_t hi = static_cast<uint32_t>(unsigned_le(s.substr(0, 4)));
  const uint64_t lo = static_cast<uint32_t>(unsigned_le(s.substr(4, 4)));
  return Money{static_cast<int64_t>((hi << 32) | lo)};
}

Cell float_cell(std::string_view s) {
  if (s.size() == 4) {
    uint32_t u = static_cast<uint32_t>(unsigned_le(s));
    float f;
    // memcpy carries the bit pattern over; a cast would convert the number, and a pointer cast
    // would break the aliasing rules.
    std::memcpy(&f, &u, 4);
    return f;
  }
  if (s.size() != 8) malformed("float of an odd width");
  uint64_t u = unsigned_le(s);
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

Cell datetime_cell(std::string_view s) {
  if (s.size() == 4)
    return SmallDateTime{static_cast<uint16_t>(unsigned_le(s.substr(0, 2))),
                         static_cast<uint16_t>(unsigned_le(s.substr(2, 2)))};
  if (s.size() != 8) malformed("datetime of an odd width");
  // The day count is signed because datetime reaches back before its base date, 1900-01-01; the
  // time part is not. In the 4-byte form above both halves are unsigned.
  return DateTime{static_cast<int32_t>(signed_le(s.substr(0, 4))),
                  static_cast<uint32_t>(unsigned_le(s.substr(4, 4)))};
}

// A sign byte, 1 for positive, then the magnitude in little-endian order. With scale 2, the bytes
// 01 D2 04 00 00 give 0x04D2 = 1234, so the value is 12.34.
Cell decimal_cell(std::string_view s, uint8_t scale) {
  if (s.size() < 1 || s.size() > 17) malformed("decimal of an odd width");
  const bool positive = s[0] == 1;
  unsigned __int128 mag = 0;
  // Runs from the last byte, the most significant, down to index 1, leaving out the sign. At most
  // 16 bytes are shifted in, which is what mag holds.
  for (size_t i = s.size() - 1; i >= 1; --i) mag = (mag << 8) | static_cast<uint8_t>(s[i]);
  // 38 digits fit; a larger magnitude is no value SQL Server can hold.
  static const unsigned __int128 kMax =
      static_cast<unsigned __int128>(10000000000000000000ull) * 10000000000000000000ull;
  // kMax is 10 to the 38th, below the limit of a signed 128-bit number, so the cast and the
  // negation that follow cannot overflow.
  if (mag >= kMax) malformed("decimal beyond 38 digits");
  __int128 v = static_cast<__int128>(mag);
  return Decimal{positive ? v : -v, scale};
}

Time time_from(std::string_view s, uint8_t scale) { return Time{unsigned_le(s), scale}; }

// A value whose length prefix is already read: `s` is its bytes.
Cell decode_bytes(const TypeInfo& t, std::string_view s) {
  const TypeRow* row = row_of(t.type);
  // An unknown type is treated like Decode::none and ends in the error at the bottom. The widths
  // are checked in each branch because the length came from the wire and need not match the type.
  switch (row ? row->decode : Decode::none) {
    case Decode::integer:
      return int_cell(s);
    case Decode::bit:
      if (s.size() != 1) malformed("bit of an odd width");
      return s[0] != 0;
    case Decode::floating:
      return float_cell(s);
    case Decode::money:
      return money_cell(s);
    case Decode::datetime:
      return datetime_cell(s);
    case Decode::guid: {
      if (s.size() != 16) malformed("uniqueidentifier of an odd width");
      Guid g;
      std::memcpy(g.bytes.data(), s.data(), 16);
      return g;
    }
    case Decode::decimal:
      return decimal_cell(s, t.scale);
    case Decode::date:
      if (s.size() != 3) malformed("date of an odd width");
      return Date{static_cast<uint32_t>(unsigned_le(s))};
    case Decode::time:
      if (s.size() != time_bytes(t.scale)) malformed("time of an odd width");
      return time_from(s, t.scale);
    case Decode::datetime2: {
      const size_t tb = time_bytes(t.scale);
      // The time comes first and the 3-byte date after it: at scale 7 that is 5 + 3 = 8 bytes.
      if (s.size() != tb + 3) malformed("datetime2 of an odd width");
      return DateTime2{Date{static_cast<uint32_t>(unsigned_le(s.substr(tb, 3)))},
                       time_from(s.substr(0, tb), t.scale)};
    }
    case Decode::datetimeoffset: {
      const size_t tb = time_bytes(t.scale);
      if (s.size() != tb + 5) malformed("datetimeoffset of an odd width");
      DateTime2 utc{Date{static_cast<uint32_t>(unsigned_le(s.substr(tb, 3)))},
                    time_from(s.substr(0, tb), t.scale)};
      // The last two bytes are the offset from UTC in minutes, signed for zones west of it. The
      // date and time before them are in UTC and are passed on without applying the offset.
      return DateTimeOffset{utc, static_cast<int16_t>(signed_le(s.substr(tb + 3, 2)))};
    }
    case Decode::code_page:
      return code_page_to_utf8(s, collation_code_page(t.collation));
    case Decode::utf16:
      return utf16le_to_utf8(s);
    case Decode::xml:
      return Xml{utf16le_to_utf8(s)};
    case Decode::bytes:
      return Bytes{std::string(s)};
    case Decode::none:
      break;
  }
  malformed("value of an unexpected type");
}

// A sql_variant: its base type's properties then the value's bytes.
Cell read_variant(Reader& r) {
  const uint32_t len = r.u32();
  if (len == 0) return Null{};
  // Taking the whole variant first keeps the reads below inside it and leaves r at the next cell,
  // whatever they consume.
  Reader v(r.take(len));
  if (len < 2) malformed("sql_variant too short");
  TypeInfo t;
  const uint8_t base = v.u8();
  const uint8_t props = v.u8();
  t.type = static_cast<TdsType>(base);
  // A reader of its own for the properties, so that ones not read here are passed over and the
  // value still starts in the right place.
  Reader p(v.take(props));
  const TypeRow* row = row_of(t.type);
  if (row == nullptr || !row->in_variant) malformed("sql_variant of an unexpected base type");
  switch (row->info) {
    case Info::decimal:
    case Info::scale:
      read_scale(p, row->info, t);
      break;
    case Info::ushort:
      if (has_collation(*row)) read_collation(p, t);
      // The declared maximum length; the value's real length follows from len, so this is dropped.
      p.u16();
      break;
    default:
      break;
  }
  return decode_bytes(t, v.take(v.left()));
}

// Cuts one value out of the row and hands its bytes to decode_bytes, or returns Null without
// decoding. It must consume exactly the value's bytes, since the next cell starts right after
// them.
Cell read_value(Reader& r, const TypeInfo& t) {
  // Tested before the table because nvarchar(max) and nvarchar(50) share a row there and differ in
  // this flag alone.
  if (t.plp) {
    bool null = false;
    std::string raw = read_plp(r, null);
    if (null) return Null{};
    return decode_bytes(t, raw);
  }
  const TypeRow* row = row_of(t.type);
  switch (row ? row->length : Length::plp) {
    case Length::none:
      return Null{};
    case Length::fixed:
      return decode_bytes(t, r.take(t.max_length));
    case Length::byte: {
      const uint8_t len = r.u8();
      // A length of 0 is NULL here, whereas in the 2-byte form below 0 is an empty value and
      // 0xFFFF is NULL.
      if (len == 0) return Null{};
      return decode_bytes(t, r.take(len));
    }
    case Length::ushort: {
      const uint16_t len = r.u16();
      if (len == 0xFFFF) return Null{};
      return decode_bytes(t, r.take(len));
    }
    case Length::text_ptr: {
      const uint8_t ptr = r.u8();
      // A NULL has no text pointer, and then no timestamp or length follows either.
      if (ptr == 0) return Null{};
      r.skip(ptr);
      r.skip(8);  // timestamp
      const uint32_t len = r.u32();
      return decode_bytes(t, r.take(len));
    }
    case Length::variant:
      return read_variant(r);
    case Length::plp:
      break;
  }
  malformed("value of an unexpected type");
}

ServerMessage read_message(Reader& r) {
  const uint16_t len = r.u16();
  // Bounds the fields to this token; bytes after the line number are dropped with m.
  Reader m(r.take(len));
  ServerMessage msg;
  msg.number = static_cast<int32_t>(m.u32());
  msg.state = m.u8();
  msg.severity = m.u8();
  msg.text = m.us_varchar();
  msg.server = m.b_varchar();
  msg.procedure = m.b_varchar();
  msg.line = static_cast<int32_t>(m.u32());
  return msg;
}

// Walks one answer from start to end. r_ is the position shared by the token methods, which each
// must leave it at the next token byte; cols_ is the metadata of the current result set.
class Parser {
 public:
  Parser(std::string_view d, TokenSink& sink) : r_(d), sink_(sink) {}

  // Ends when the bytes run out, not at a done token, since an answer can hold several of those.
  // Error messages go to the sink like other tokens and do not stop the loop.
  void run() {
    while (!r_.done()) {
      const uint8_t tok = r_.u8();
      switch (tok) {
        case 0x81:
          columns();
          break;
        case 0xD1:
          row(false);
          break;
        case 0xD2:
          row(true);
          break;
        case 0xFD:
        case 0xFE:
        case 0xFF: {
          Done d;
          d.token = tok;
          d.status = r_.u16();
          d.command = r_.u16();
          d.row_count = r_.u64();
          sink_.on_done(d);
          break;
        }
        case 0xAA:
          sink_.on_error(read_message(r_));
          break;
        case 0xAB:
          sink_.on_info(read_message(r_));
          break;
        case 0xE3:
          env_change();
          break;
        case 0xAD:
          login_ack();
          break;
        case 0x79:
          sink_.on_return_status(static_cast<int32_t>(r_.u32()));
          break;
        case 0xAC:
          return_value();
          break;
        case 0xA9:
        case 0xA4:
        case 0xA5:
        case 0xED:
          // These tokens start with a 2-byte length, so they can be passed over unread.
          r_.skip(r_.u16());
          break;
        case 0xAE:
          feature_ext_ack();
          break;
        default:
          // The length of an unknown token is not known either, so the start of the next one
          // cannot be found.
          malformed(fmt::format("unknown token 0x{:02X}", tok));
      }
    }
  }

 private:
  void columns() {
    const uint16_t n = r_.u16();
    auto cols = std::make_shared<Columns>();
    // 0xFFFF means that no metadata follows; the list then stays empty and is still stored and
    // reported.
    if (n != 0xFFFF) {
      cols->reserve(n);
      for (uint16_t i = 0; i < n; ++i) {
        Column c;
        r_.u32();  // user type
        r_.u16();  // flags
        c.type = read_type_info(r_);
        // Columns of these three types also name their table, as a count of parts and that many
        // strings. This must be read before the column name, or the name would come from the wrong
        // bytes.
        if (c.type.type == TdsType::text || c.type.type == TdsType::ntext ||
            c.type.type == TdsType::image) {
          const uint8_t parts = r_.u8();
          for (uint8_t p = 0; p < parts; ++p) r_.us_varchar();
        }
        c.name = r_.b_varchar();
        cols->push_back(std::move(c));
      }
    }
    // Parser and sink share the list, so the sink may keep it after a later result set replaces
    // cols_.
    cols_ = cols;
    sink_.on_columns(std::move(cols));
  }

  // With nbc set, the row opens with a bitmap of one bit per column, lowest bit first, where a set
  // bit means NULL and the cell has no bytes in the row. Ten columns take (10 + 7) / 8 = 2 bytes,
  // and column 9 is bit 1 of the second.
  void row(bool nbc) {
    if (!cols_) malformed("row before column metadata");
    const size_t n = cols_->size();
    std::string_view bitmap;
    if (nbc) bitmap = r_.take((n + 7) / 8);
    std::vector<Cell> cells;
    cells.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      if (nbc && (static_cast<uint8_t>(bitmap[i / 8]) >> (i % 8)) & 1) {
        cells.emplace_back(Null{});
        continue;
      }
      cells.push_back(read_value(r_, (*cols_)[i].type));
    }
    sink_.on_row(std::move(cells));
  }

  void env_change() {
    // The old value and the contents of types not handled below stay unread in e. The sink is
    // called for those types too, with no new value filled in.
    Reader e(r_.take(r_.u16()));
    EnvChange ec;
    ec.type = e.u8();
    // Types 1 to 6 and 13, 19 are B_VARCHAR texts; the others carry bytes.
    if ((ec.type >= 1 && ec.type <= 6) || ec.type == 13 || ec.type == 19)
      ec.new_value = e.b_varchar();
    else if (ec.type >= 8 && ec.type <= 12)
      ec.new_value = std::string(e.take(e.u8()));  // transaction descriptor
    sink_.on_env_change(ec);
  }

  void login_ack() {
    Reader a(r_.take(r_.u16()));
    LoginAck ack;
    ack.interface = a.u8();
    auto v = a.take(4);
    // The version is put together with the first byte highest, unlike the little-endian numbers
    // elsewhere: 74 00 00 04 becomes 0x74000004.
    ack.tds_version = (static_cast<uint32_t>(static_cast<uint8_t>(v[0])) << 24) |
                      (static_cast<uint32_t>(static_cast<uint8_t>(v[1])) << 16) |
                      (static_cast<uint32_t>(static_cast<uint8_t>(v[2])) << 8) |
                      static_cast<uint8_t>(v[3]);
    ack.program = a.b_varchar();
    sink_.on_login_ack(ack);
  }

  // An output parameter: described like a column and followed directly by its value, so it needs
  // no cols_.
  void return_value() {
    r_.u16();  // ordinal
    std::string name = r_.b_varchar();
    r_.u8();   // status
    r_.u32();  // user type
    r_.u16();  // flags
    TypeInfo t = read_type_info(r_);
    Cell v = read_value(r_, t);
    sink_.on_return_value(name, v);
  }

  // This token has no total length, so its entries are walked one by one, an id with a 4-byte
  // length and data, until the id 0xFF.
  void feature_ext_ack() {
    for (;;) {
      const uint8_t id = r_.u8();
      if (id == 0xFF) return;
      r_.skip(r_.u32());
    }
  }

  Reader r_;
  TokenSink& sink_;
  std::shared_ptr<const Columns> cols_;
};

}  // namespace

// Carries the server's number as a field of its own as well as in the text, so callers need not
// parse it out.
Error server_error(const ServerMessage& m) {
  return Error(ErrorKind::mssql, server_message_text(m), m.number);
}

std::string server_message_text(const ServerMessage& m) {
  return fmt::format("{} (error {})", m.text, m.number);
}

std::string tds_type_name(const TypeInfo& t) {
  // moneyn covers both widths and the table names it Money, so the 4-byte one is told apart here
  // by its width.
  if (t.type == TdsType::moneyn && t.max_length == 4) return "Money4";
  const TypeRow* row = row_of(t.type);
  return std::string(row ? row->name : "Null");
}

// data must hold the complete answer, because a token cut off at the end raises an error and
// parsing cannot be resumed. Cell values are copied out of data, which need not outlive the call.
void parse_tokens(std::string_view data, TokenSink& sink) { Parser(data, sink).run(); }

}  // namespace quorsql::engines::mssql
