#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace quorsql::core {
namespace {

constexpr char32_t kBad = 0xFFFD;

// One sequence at the start of a text, read both ways.
TEST(DecodeUtf8, WellFormedAndAnyShape) {
  struct Case {
    const char* what;
    std::string bytes;
    char32_t well_formed;  // kBad: no well-formed sequence
    size_t well_formed_length;
    char32_t any_shape;
    size_t any_shape_length;
    size_t invalid_length;  // bytes one U+FFFD stands for; 0 where valid
  };
  const Case cases[] = {
      {"ascii", "A", 'A', 1, 'A', 1, 0},
      {"nul", std::string(1, '\0'), 0, 1, 0, 1, 0},
      {"two bytes", "\xC3\xA4", 0xE4, 2, 0xE4, 2, 0},
      {"three bytes", "\xE2\x82\xAC", 0x20AC, 3, 0x20AC, 3, 0},
      {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4, 0x1F600, 4, 0},
      {"last scalar", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, 0x10FFFF, 4, 0},
      {"lowest three bytes", "\xE0\xA0\x80", 0x800, 3, 0x800, 3, 0},
      {"overlong slash", "\xC0\xAF", kBad, 0, 0x2F, 2, 1},
      {"overlong space", "\xC0\xA0", kBad, 0, 0x20, 2, 1},
      {"overlong three bytes", "\xE0\x80\xAF", kBad, 0, 0x2F, 3, 1},
      {"overlong four bytes", "\xF0\x80\x80\xAF", kBad, 0, 0x2F, 4, 1},
      {"surrogate", "\xED\xA0\x80", kBad, 0, 0xD800, 3, 1},
      {"last surrogate", "\xED\xBF\xBF", kBad, 0, 0xDFFF, 3, 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kBad, 0, 0x110000, 4, 1},
      {"F5 lead", "\xF5\x80\x80\x80", kBad, 0, 0x140000, 4, 1},
      {"F8 lead", "\xF8\x88\x80\x80\x80", kBad, 0, kBad, 0, 1},
      {"lone continuation", "\x80", kBad, 0, kBad, 0, 1},
      {"FF", "\xFF", kBad, 0, kBad, 0, 1},
      {"truncated two", "\xC3", kBad, 0, kBad, 0, 1},
      {"truncated three", "\xE2\x82", kBad, 0, kBad, 0, 2},
      {"truncated four", "\xF0\x9F\x98", kBad, 0, kBad, 0, 3},
      {"broken by ascii", "\xE2\x82(", kBad, 0, kBad, 0, 2},
      {"second byte not continuation", "\xC3(", kBad, 0, kBad, 0, 1},
  };
  for (const auto& c : cases) {
    const Utf8Char w = decode_utf8(c.bytes, 0);
    EXPECT_EQ(w.code_point, c.well_formed) << c.what;
    EXPECT_EQ(w.length, c.well_formed_length) << c.what;
    const Utf8Char a = decode_utf8(c.bytes, 0, Utf8Forms::any_shape);
    EXPECT_EQ(a.code_point, c.any_shape) << c.what;
    EXPECT_EQ(a.length, c.any_shape_length) << c.what;
    if (c.invalid_length != 0) {
      EXPECT_EQ(utf8_invalid_length(c.bytes, 0), c.invalid_length) << c.what;
    }
  }
  // A sequence is read where it starts, not at the start of the text.
  EXPECT_EQ(decode_utf8("a\xC3\xA4", 1).code_point, 0xE4u);
}

TEST(DecodeUtf8, LengthALeadByteClaims) {
  const std::pair<unsigned char, size_t> cases[] = {
      {0x00, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 0}, {0xC1, 0}, {0xC2, 2},
      {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF4, 4}, {0xF5, 0}, {0xFF, 0},
  };
  for (auto [lead, length] : cases) EXPECT_EQ(utf8_lead_length(lead), length) << int{lead};
}

TEST(Utf8, ValidityAndLossyRepair) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"Z\xC3\xBCrich", "Z\xC3\xBCrich"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3\x28", "\xEF\xBF\xBD("},
      {"\xE2\x82", "\xEF\xBF\xBD"},              // truncated sequence: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xF0\x9F\x98x", "\xEF\xBF\xBDx"},  // three of four bytes, then more text
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(is_valid_utf8(in), in == out) << in;
    EXPECT_EQ(utf8_lossy(in), out) << in;
  }
}

// Bytes checked as they come, in pieces that may cut a sequence: the same
// answer as a check of them all at once.
TEST(Utf8, AStreamInPiecesAnswersAsTheWholeDoes) {
  const std::string texts[] = {
      "plain",
      "Z\xC3\xBCrich \xF0\x9F\x98\x80 \xE2\x82\xAC",
      "a\xFF"
      "b",
      "\xE2\x82",
      "\xC0\xAF",
      "\xED\xA0\x80",
      "\xF4\x90\x80\x80",
      "\xF0\x9F\x98x",
      "x\xC3",
      "",
  };
  for (const std::string& text : texts) {
    for (std::size_t size = 1; size <= 4; ++size) {
      Utf8Stream stream;
      for (std::size_t i = 0; i < text.size(); i += size) stream.feed(text.substr(i, size));
      EXPECT_EQ(stream.valid(), is_valid_utf8(text)) << text << " in pieces of " << size;
    }
  }
}

TEST(Utf8, EncodesEveryLengthAndDecodesItBack) {
  for (char32_t cp : {U'\0', U'A', U'\x7F', U'\x80', U'\xE4', U'\x7FF', U'\x800', U'\x20AC',
                      U'\xFFFD', U'\xFFFF', U'\x10000', U'\x1F600', U'\x10FFFF'}) {
    std::string s;
    append_utf8(s, cp);
    const Utf8Char c = decode_utf8(s, 0);
    EXPECT_EQ(c.code_point, cp);
    EXPECT_EQ(c.length, s.size());
    EXPECT_EQ(utf8_code_points(s), 1u);
    EXPECT_EQ(utf16_length(s), cp >= 0x10000 ? 2u : 1u);
  }
}

TEST(Utf8, CountsAndCuts) {
  const std::string mixed = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, ä, €, emoji
  EXPECT_EQ(utf8_code_points(mixed), 4u);
  EXPECT_EQ(utf16_length(mixed), 5u);
  EXPECT_EQ(utf8_code_points(""), 0u);

  EXPECT_EQ(utf8_cut(mixed, 100), mixed);
  EXPECT_EQ(utf8_cut(mixed, mixed.size()), mixed);
  EXPECT_EQ(utf8_cut(mixed, 1), "a");
  EXPECT_EQ(utf8_cut(mixed, 2), "a");  // not half of ä
  EXPECT_EQ(utf8_cut(mixed, 3), "a\xC3\xA4");
  EXPECT_EQ(utf8_cut(mixed, 9), "a\xC3\xA4\xE2\x82\xAC");
  EXPECT_EQ(utf8_cut("\xC3\xA4", 1), "");

  EXPECT_EQ(utf8_cut_chars(mixed, 0), "");
  EXPECT_EQ(utf8_cut_chars(mixed, 2), "a\xC3\xA4");
  EXPECT_EQ(utf8_cut_chars(mixed, 3), "a\xC3\xA4\xE2\x82\xAC");
  EXPECT_EQ(utf8_cut_chars(mixed, 4), mixed);
  EXPECT_EQ(utf8_cut_chars(mixed, 100), mixed);
}

// A scan steps over a sequence whole, and over an invalid one by the bytes
// one U+FFFD stands for, so the character after it is read as itself.
TEST(Utf8, StepsCharacterByCharacter) {
  const struct {
    std::string text;
    std::vector<std::pair<char32_t, std::size_t>> steps;  // code point, bytes stepped
  } cases[] = {
      {"a\xC3\xA4\xF0\x9F\x98\x80", {{'a', 1}, {0xE4, 2}, {0x1F600, 4}}},
      {"a\xE2\x82"
       "b",
       {{'a', 1}, {0xFFFD, 2}, {'b', 1}}},                        // cut short
      {"\xED\xA0\x80", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},  // a surrogate
      {"\xFF-", {{0xFFFD, 1}, {'-', 1}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<char32_t, std::size_t>> seen;
    for (std::size_t i = 0; i < c.text.size();) {
      const std::size_t at = i;
      const Utf8Char ch = next_utf8(c.text, i);
      EXPECT_EQ(ch.length == 0, ch.code_point == 0xFFFD) << at;
      seen.emplace_back(ch.code_point, i - at);
    }
    EXPECT_EQ(seen, c.steps) << c.text;
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtTheEndsOnly) {
  struct Case {
    std::string in, both, start, end;
  };
  const Case cases[] = {
      {" \t\nSELECT 1\r\n", "SELECT 1", "SELECT 1\r\n", " \t\nSELECT 1"},
      // NBSP, ideographic, LS, NEL; the blank inside stays.
      {"\xC2\xA0\xE3\x80\x80x y\xE2\x80\xA8\xC2\x85", "x y", "x y\xE2\x80\xA8\xC2\x85",
       "\xC2\xA0\xE3\x80\x80x y"},
      {"a\xE3\x80\x80\xC2\xA0z", "a\xE3\x80\x80\xC2\xA0z", "a\xE3\x80\x80\xC2\xA0z",
       "a\xE3\x80\x80\xC2\xA0z"},
      // Zero width space is no space.
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B",
       "\xE2\x80\x8Bx\xE2\x80\x8B"},
      {"\xE2\x80\x80\xE2\x80\x8A", "", "", ""},  // U+2000 and U+200A
      {"", "", "", ""},
      // A stray byte is no space, nor is an overlong or a cut-off space.
      {" \xFF ", "\xFF", "\xFF ", " \xFF"},
      {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
      {" x \x80", "x \x80", "x \x80", " x \x80"},
      {"\xE3\x80 x\xE3\x80", "\xE3\x80 x\xE3\x80", "\xE3\x80 x\xE3\x80", "\xE3\x80 x\xE3\x80"},
      {"\xE3\x80\x80\x80 ", "\x80", "\x80 ", "\xE3\x80\x80\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_space(c.in), c.both) << c.in;
    EXPECT_EQ(trim_unicode_space_start(c.in), c.start) << c.in;
    EXPECT_EQ(trim_unicode_space_end(c.in), c.end) << c.in;
  }
  for (char32_t c : {U'\x1680', U'\x202F', U'\x205F', U'\x0B', U'\x0C'})
    EXPECT_TRUE(is_unicode_space(c));
  for (char32_t c : {U'\x200B', U'\xFEFF', U'\x1F', U'\x180E'}) EXPECT_FALSE(is_unicode_space(c));
}

}  // namespace
}  // namespace quorsql::core
