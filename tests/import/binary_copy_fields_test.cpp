// The binary fields the PostgreSQL import copies with: a value is written
// only in the one spelling whose binary form is the one the server's text
// input would make; every other spelling is left to that input (the block
// then goes as text), so nothing is read differently.
#include <gtest/gtest.h>

#include <string>

#include "core/error.hpp"
#include "engines/postgres/pg_copy.hpp"

namespace quorsql::import {
namespace {

using engines::postgres::append_binary_field;
using engines::postgres::BinaryField;

TEST(BinaryCopyFields, OnlyTheOneSpellingIsWritten) {
  struct Case {
    BinaryField kind;
    const char* text;
    bool written;
  };
  const Case cases[] = {
      {BinaryField::int2, "-32768", true},
      {BinaryField::int2, "32767", true},
      {BinaryField::int2, "32768", false},
      {BinaryField::int4, "-0", true},
      {BinaryField::int4, "0007", true},
      {BinaryField::int4, "2147483648", false},
      {BinaryField::int4, "+1", false},
      {BinaryField::int4, " 1", false},
      {BinaryField::int4, "1 ", false},
      {BinaryField::int4, "1_000", false},
      {BinaryField::int4, "0x1F", false},
      {BinaryField::int4, "", false},
      {BinaryField::int4, "-", false},
      {BinaryField::int8, "-999999999999999999", true},
      {BinaryField::int8, "9223372036854775807", false},  // long ones are the server's
      {BinaryField::numeric, "-0.001", true},
      {BinaryField::numeric, "000123.4500", true},
      {BinaryField::numeric, "5.", false},
      {BinaryField::numeric, ".5", false},
      {BinaryField::numeric, "1e3", false},
      {BinaryField::numeric, "NaN", false},
      {BinaryField::numeric, "Infinity", false},
      {BinaryField::numeric, "1,5", false},
      {BinaryField::date, "2024-02-29", true},
      {BinaryField::date, "0001-01-01", true},
      {BinaryField::date, "2023-02-29", false},
      {BinaryField::date, "2100-02-29", false},
      {BinaryField::date, "0000-01-01", false},
      {BinaryField::date, "2024-13-01", false},
      {BinaryField::date, "2024-1-5", false},
      {BinaryField::date, "20240105", false},
      {BinaryField::date, "2024-01-05 ", false},
      {BinaryField::date, "epoch", false},
      {BinaryField::float8, "-1.5e300", true},
      {BinaryField::float8, "0.1", true},
      {BinaryField::float8, "-0", true},
      {BinaryField::float8, "1E+5", true},
      {BinaryField::float8, "2.2250738585072014e-308", true},
      {BinaryField::float8, "1e400", false},  // out of range: the server's message
      {BinaryField::float8, "NaN", false},
      {BinaryField::float8, "-Infinity", false},
      {BinaryField::float8, ".5", false},
      {BinaryField::float8, "5.", false},
      {BinaryField::float8, "1e", false},
      {BinaryField::float8, "0x1p3", false},
      {BinaryField::float8, " 1", false},
      {BinaryField::timestamp, "2024-02-29 23:59:59.999999", true},
      {BinaryField::timestamp, "0001-01-01 00:00:00", true},
      {BinaryField::timestamp, "2024-01-01 00:00:00.5", true},
      {BinaryField::timestamp, "2024-01-01T00:00:00", false},
      {BinaryField::timestamp, "2024-01-01 24:00:00", false},
      {BinaryField::timestamp, "2024-01-01 00:00:60", false},
      {BinaryField::timestamp, "2024-01-01 00:00:00.1234567", false},  // rounded by the server
      {BinaryField::timestamp, "2024-01-01 00:00:00.", false},
      {BinaryField::timestamp, "2023-02-29 00:00:00", false},
      {BinaryField::timestamp, "2024-01-01 00:00", false},
      {BinaryField::timestamp, "2024-01-01 00:00:00+02", false},
      {BinaryField::timestamp, "2024-01-01", false},
      {BinaryField::text, "", true},
      {BinaryField::text, " any \t text \\N ", true},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    EXPECT_EQ(append_binary_field(out, c.kind, c.text), c.written) << c.text;
    // A value not written leaves nothing behind.
    if (!c.written) {
      EXPECT_EQ(out, "x") << c.text;
    }
    // A written one starts with its length.
    if (c.written) {
      EXPECT_GE(out.size(), 1u + 4u) << c.text;
    }
  }
}

TEST(BinaryCopyFields, ATextWithANulByteIsRefused) {
  std::string out;
  EXPECT_THROW(append_binary_field(out, BinaryField::text, std::string("a\0b", 3)), Error);
}

}  // namespace
}  // namespace quorsql::import
