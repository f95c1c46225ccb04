#include "core/codec.hpp"

#include <gtest/gtest.h>

namespace quorsql::core {
namespace {

struct B64Case {
  std::string bytes;
  std::string text;
};

TEST(Base64, EncodesAndDecodesCanonicalText) {
  const B64Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe", 3), "AP/+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    auto back = base64_decode(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(*back, c.bytes);
  }
}

TEST(Base64, RefusesNonCanonicalText) {
  const char* bad[] = {
      "Zg",        // missing padding
      "Zg=",       // short padding
      "Zg===",     // too much padding
      "Zh==",      // non-zero trailing bits
      "Zm9=",      // non-zero trailing bits with one pad
      "Zm9v\n",    // whitespace
      "Zm 9v",     // blank
      "Zm9v-_==",  // URL-safe alphabet
      "=Zm9",      // padding first
      "Zg==Zg==",  // padding in the middle
      "Zm*vZm9v",  // outside the alphabet before the last group
  };
  for (const char* t : bad) {
    EXPECT_FALSE(base64_decode(t).has_value()) << t;
    // Appending refuses it the same way and leaves what was there.
    std::string out = "kept";
    EXPECT_FALSE(append_base64_decode(out, t)) << t;
    EXPECT_EQ(out, "kept") << t;
  }
}

TEST(Base64, AppendsDecodedBytesAfterWhatIsThere) {
  std::string out = "ab";
  ASSERT_TRUE(append_base64_decode(out, "Zm9vYg=="));
  ASSERT_TRUE(append_base64_decode(out, ""));
  ASSERT_TRUE(append_base64_decode(out, "AP/+"));
  EXPECT_EQ(out, std::string("abfoob\x00\xff\xfe", 9));
}

TEST(Hex, RoundTripsAndRefusesBadDigits) {
  EXPECT_EQ(hex_encode(std::string("\x00\xab\x10", 3)), "00ab10");
  EXPECT_EQ(hex_encode_upper(std::string("\x00\xab\x10", 3)), "00AB10");
  std::string appended = "x";
  append_hex_encode(appended, std::string("\x00\xab\x10\xff", 4));
  EXPECT_EQ(appended, "x00ab10ff");
  EXPECT_EQ(hex_decode("00aB10"), std::string("\x00\xab\x10", 3));
  EXPECT_EQ(hex_decode(""), std::string());
  for (const char* t : {"0", "abc", "0g", "zz", " 0", "0x00"})
    EXPECT_FALSE(hex_decode(t).has_value()) << t;
}

// The appending encoder takes whole blocks of bytes at a time: every byte
// value, at every length around a block and its tail, from an odd start.
TEST(Hex, AppendedDigitsMatchByteByByteAtEveryLength) {
  std::string all(257, '\0');
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<char>((i * 167 + 13) & 0xff);
  for (size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 47, 255, 256}) {
    const std::string_view bytes = std::string_view(all).substr(1, n);
    std::string out = "0x";
    append_hex_encode(out, bytes);
    EXPECT_EQ(out, "0x" + hex_encode(bytes)) << n;
    std::string upper = "X'";
    append_hex_encode_upper(upper, bytes);
    EXPECT_EQ(upper, "X'" + hex_encode_upper(bytes)) << n;
  }
  std::string every(256, '\0');
  for (int b = 0; b < 256; ++b) every[b] = static_cast<char>(b);
  std::string out;
  append_hex_encode(out, every);
  ASSERT_EQ(out.size(), 512u);
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(hex_decode(out.substr(2 * b, 2)), every.substr(b, 1)) << b;
}

}  // namespace
}  // namespace quorsql::core
