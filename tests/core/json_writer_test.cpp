/*
 * Checks JSON output at three levels: string escaping, number formatting and the writer that nests
 * values. Escaping is tested by fixed cases and then by comparing random text with a slow
 * reference encoder defined here. The writer produces one sample in its compact and its indented
 * layout, and is then given a parsed Boost.JSON value and raw text.
 */
#include "core/json_writer.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include <gtest/gtest.h>
#include <boost/json.hpp>

namespace quorsql::core {
namespace {

// append_json_string adds the surrounding quotes itself and appends to what is there, so an empty
// start yields just the one literal.
std::string json_quoted(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

TEST(JsonString, EscapesExactlyWhatJsonNeeds) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The case with a NUL byte passes its length, 3, because a string built from the bare literal
  // would end at the NUL. The slash and 0x7f pass through unescaped.
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/ and \x7f", "\"/ and \x7f\""},
      {"\xC5\xA1\xC4\x91\xC5\xBE \xF0\x9F\x98\x80",
       "\"\xC5\xA1\xC4\x91\xC5\xBE \xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_quoted(c.in), c.out) << c.in;
}

TEST(JsonString, ReplacesInvalidUtf8WithReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a\xFFz", "a" + fffd + "z"},                     // never valid
      {"\xC3", fffd},                                   // truncated at end
      {"\xE2\x82", fffd},                               // one subpart, one mark
      {"\xE2\x82z", fffd + "z"},                        // truncated before ASCII
      {"\xC0\xAF", fffd + fffd},                        // overlong: two stray bytes
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\x80\"", fffd + "\\\""},                        // stray continuation then escape
  };
  // The table leaves out the outer quotes, which are added here.
  for (const auto& c : cases) EXPECT_EQ(json_quoted(c.in), "\"" + c.out + "\"") << c.in;
}

// Byte-at-a-time statement of the escape rules, to check the word-at-a-time
// scanner at every offset and length.
std::string reference_quoted(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    // Unsigned matters: as a signed char, a byte from 0x80 up would be negative and fall into the
    // control character branch below.
    const unsigned char c = s[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Valid sequence (by the Unicode table of well-formed byte sequences)
      // or one U+FFFD per maximal invalid subpart.
      auto in = [&](size_t k, int lo, int hi) {
        // The bounds test comes first, so a sequence cut off by the end of the text counts as a
        // mismatch and nothing past the end is read. The result is added to a count below as 0 or
        // 1.
        return i + k < s.size() && static_cast<unsigned char>(s[i + k]) >= lo &&
               static_cast<unsigned char>(s[i + k]) <= hi;
      };
      // len is the length the lead byte promises, good the number of bytes that really fit. For E2
      // 82 followed by z, len is 3 and good is 2: one mark is written, two bytes are skipped and z
      // is read in the next round. A stray byte leaves len at 0, so it can never pass as valid.
      size_t len = 0, good = 0;
      if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        good = 1 + in(1, 0x80, 0xBF);
      } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F
        // would be a surrogate. ED A0 80 thus stops at good = 1, and the two bytes left are
        // strays, which makes three marks.
        const int lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        good = 1;
        if (in(1, lo, hi)) good = 2 + in(2, 0x80, 0xBF);
      } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        // The same narrowing for four bytes: F0 needs at least 90 to avoid an overlong form, and
        // F4 allows at most 8F to stay within U+10FFFF.
        const int lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        good = 1;
        if (in(1, lo, hi)) {
          good = 2;
          if (in(2, 0x80, 0xBF)) good = 3 + in(3, 0x80, 0xBF);
        }
      } else {
        good = 1;
      }
      if (good == len) {
        out.append(s.substr(i, len));
        i += len;
      } else {
        out += "\xEF\xBF\xBD";
        i += good;
      }
      // i has already moved past the sequence, so the increment below must be skipped.
      continue;
    }
    ++i;
  }
  return out + "\"";
}

TEST(JsonString, MatchesByteAtATimeRulesOnRandomText) {
  // The fixed seed repeats the same texts on each run, so the round printed by a failure can be
  // reached again.
  std::mt19937 rng(42);
  // Broken pieces may also join with their neighbours: C3 followed by 80 is a valid two-byte
  // character.
  const std::string pieces[] = {"a",
                                "Z",
                                " ",
                                "/",
                                "\"",
                                "\\",
                                "\n",
                                std::string(1, '\0'),
                                "\x1f",
                                "\x7f",
                                "\xC5\xA1",
                                "\xE2\x82\xAC",
                                "\xF0\x9F\x98\x80",
                                "\x80",
                                "\xC3",
                                "\xED\xA0",
                                "\xF4\x90",
                                "\xFF"};
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    // 0 to 23 parts of at most 8 bytes each, so the text ranges from empty to 184 bytes.
    const int parts = static_cast<int>(rng() % 24);
    for (int k = 0; k < parts; ++k) {
      // Mostly plain runs, so specials land at every offset of a word.
      if (rng() % 3)
        s.append(rng() % 9, static_cast<char>('a' + rng() % 26));
      else
        s += pieces[rng() % std::size(pieces)];
    }
    ASSERT_EQ(json_quoted(s), reference_quoted(s)) << round;
    JsonWriter w;
    w.value(s);
    ASSERT_EQ(w.text(), reference_quoted(s)) << round;
  }
}

TEST(JsonDouble, ShortestRoundTripText) {
  struct Case {
    double d;
    const char* text;
  };
  // Whole numbers keep a ".0". The cases pin both borders of the plain form: 0.00001 and 1e15 are
  // written out, 0.000001 and 1e16 take an exponent.
  const Case cases[] = {
      {3306.0, "3306.0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100000.0, "100000.0"},
      {0.00125, "0.00125"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.2345e-7, "1.2345e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {123456789.125, "123456789.125"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_json_double(c.d), c.text);
    // Infinities and NaN are written as null and have no number to read back. Since -0.0 equals
    // 0.0 here, only the text comparison above checks the sign.
    if (std::isfinite(c.d)) {
      EXPECT_EQ(boost::json::parse(format_json_double(c.d)).to_number<double>(), c.d) << c.text;
    }
  }
}

void write_sample(JsonWriter& w) {
  w.begin_array();
  w.begin_object();
  w.key("id");
  w.value("x");
  w.key("port");
  w.value(uint16_t{22});
  w.key("nested");
  w.begin_object();
  w.key("n");
  // The lowest int64_t is spelled as a subtraction because 9223372036854775808 does not fit the
  // type before the minus is applied.
  w.value(int64_t{-9223372036854775807 - 1});
  w.end_object();
  w.key("empty_obj");
  w.begin_object();
  w.end_object();
  w.key("empty_arr");
  w.begin_array();
  w.end_array();
  w.key("list");
  w.begin_array();
  w.value(true);
  w.null();
  // The highest uint64_t would come out as -1 if it passed through a signed type.
  w.value(uint64_t{18446744073709551615u});
  w.end_array();
  w.end_object();
  w.end_array();
}

TEST(JsonWriter, CompactAndPrettyLayouts) {
  JsonWriter compact;
  write_sample(compact);
  EXPECT_EQ(compact.text(),
            R"([{"id":"x","port":22,"nested":{"n":-9223372036854775808},"empty_obj":{},)"
            R"("empty_arr":[],"list":[true,null,18446744073709551615]}])");

  JsonWriter pretty(true);
  write_sample(pretty);
  EXPECT_EQ(pretty.take(),
            "[\n"
            "  {\n"
            "    \"id\": \"x\",\n"
            "    \"port\": 22,\n"
            "    \"nested\": {\n"
            "      \"n\": -9223372036854775808\n"
            "    },\n"
            "    \"empty_obj\": {},\n"
            "    \"empty_arr\": [],\n"
            "    \"list\": [\n"
            "      true,\n"
            "      null,\n"
            "      18446744073709551615\n"
            "    ]\n"
            "  }\n"
            "]");
  // take() hands the text over and leaves the writer empty, unlike text().
  EXPECT_EQ(pretty.text(), "");

  JsonWriter empty(true);
  empty.begin_array();
  empty.end_array();
  EXPECT_EQ(empty.text(), "[]");
}

TEST(JsonWriter, ParsedValueHasMembersInAscendingKeyOrder) {
  auto v = boost::json::parse(R"({"b":1,"a":{"z":null,"B":[1.0,2.5,-3]},"A":"t","\u00e9":true})");
  // JSON text cannot express infinity, so it is put in after parsing. It also makes "aa" the last
  // member inserted, so its place before "b" in the output must come from sorting.
  v.as_object()["aa"] = std::numeric_limits<double>::infinity();
  JsonWriter w;
  w.value(v);
  // Byte order: "A" < "B" < "a" < "aa" < "b" < "\xc3\xa9"; the infinity is
  // written as null.
  EXPECT_EQ(w.text(),
            "{\"A\":\"t\",\"a\":{\"B\":[1.0,2.5,-3],\"z\":null},\"aa\":null,\"b\":1,"
            "\"\xC3\xA9\":true}");
}

TEST(JsonWriter, RawInsertsTextAsAValue) {
  JsonWriter w;
  w.begin_array();
  // The raw text counts as one element, so a comma has to follow it before 2.0.
  w.raw(R"({"k":1})");
  w.value(2.0);
  w.end_array();
  EXPECT_EQ(w.text(), R"([{"k":1},2.0])");
}

}  // namespace
}  // namespace quorsql::core
