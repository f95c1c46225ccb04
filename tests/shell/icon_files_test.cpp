// The program's icon files as the desktops read them: PNGs of the sizes
// their names say, and the two containers whose entries hold those PNGs.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/build_paths.hpp"

namespace {

// Reads the whole file into a string that the helpers below index by byte. A file that cannot be
// opened gives an empty string, not an error; the tests then fail on png_size's {0, 0} or on their
// first size check.
std::string icon_file(const std::string& name) {
  std::ifstream in(std::filesystem::path(QUORSQL_ICONS_DIR) / name, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::uint32_t big_endian(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  // Without the cast, a byte of 0x80 or more could be sign-extended where char is signed and
  // overwrite the higher bits. Bytes 00 00 01 00 give 256. The caller makes sure that four bytes
  // exist at `at`.
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

std::uint32_t little_endian(const std::string& s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  // Starts at the last byte, the most significant: 03 00 gives 3. `bytes` may be at most 4.
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Width and height from the PNG's header chunk; {0, 0} when it is no PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
  // 24 bytes reach the end of the height: signature 8, chunk length 4, chunk type 4, width 4,
  // height 4. The size is tested first so the later reads stay in range.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      png.compare(12, 4, "IHDR") != 0)
    return {0, 0};
  return {big_endian(png, 16), big_endian(png, 20)};
}

TEST(IconFiles, PngsOfTheirSizes) {
  for (auto [name, side] : std::vector<std::pair<const char*, std::uint32_t>>{
           {"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}})
    EXPECT_EQ(png_size(icon_file(name)), std::make_pair(side, side)) << name;
}

TEST(IconFiles, IcnsHoldsEachSizeAsPng) {
  const std::string icns = icon_file("icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(icns.substr(0, 4), "icns");
  // The stored length counts the whole file, its 8-byte header included.
  EXPECT_EQ(big_endian(icns, 4), icns.size());
  std::vector<std::pair<std::string, std::uint32_t>> entries;
  for (std::size_t at = 8; at + 8 <= icns.size();) {
    const std::uint32_t length = big_endian(icns, at + 4);
    // An entry's length includes its own 8-byte header. A smaller value would wrap `length - 8`,
    // and zero would keep the loop at the same place.
    ASSERT_GE(length, 8u);
    ASSERT_LE(at + length, icns.size());
    entries.emplace_back(icns.substr(at, 4), png_size(icns.substr(at + 8, length - 8)).first);
    at += length;
  }
  // Order counts too, and an entry that is no PNG shows up with width 0.
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::uint32_t>>{
                         {"icp5", 32}, {"ic07", 128}, {"ic13", 256}}));
}

TEST(IconFiles, IcoHoldsEachSizeAsPng) {
  const std::string ico = icon_file("icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(little_endian(ico, 0, 2), 0u);  // reserved
  EXPECT_EQ(little_endian(ico, 2, 2), 1u);  // an icon, not a cursor
  const std::uint32_t count = little_endian(ico, 4, 2);
  ASSERT_EQ(count, 3u);
  // A 6-byte header, then 16 bytes per entry: 54 for three.
  ASSERT_GE(ico.size(), 6 + 16 * count);
  std::vector<std::uint32_t> sides;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const std::uint32_t side = static_cast<unsigned char>(ico[entry]);  // 0 stands for 256
    const std::uint32_t bytes = little_endian(ico, entry + 8, 4);
    const std::uint32_t offset = little_endian(ico, entry + 12, 4);
    // Added in 64 bits, since a 32-bit sum could wrap round and pass the check.
    ASSERT_LE(std::uint64_t(offset) + bytes, ico.size());
    const auto [width, height] = png_size(ico.substr(offset, bytes));
    EXPECT_EQ(width, side == 0 ? 256 : side) << i;
    EXPECT_EQ(height, width) << i;
    sides.push_back(width);
  }
  EXPECT_EQ(sides, (std::vector<std::uint32_t>{32, 128, 256}));
}

}  // namespace
