#include "engines/mysql/mysql_number_text.hpp"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "engines/mysql/mysql_prepared_reader.hpp"
#include "engines/mysql/mysql_text_statement.hpp"
#include "mysql_test_session.hpp"

namespace quorsql::engines::mysql {
namespace {

// The texts MariaDB 10.11's own client shows for these values.
TEST(MysqlNumberText, LaysOutAsTheServerDoes) {
  struct Case {
    double value;
    unsigned decimals;
    const char* text;
  };
  const Case doubles[] = {
      {0.30000000000000004, kNotFixedDecimals, "0.30000000000000004"},
      {DBL_MAX, kNotFixedDecimals, "1.7976931348623157e308"},
      {-DBL_MAX, kNotFixedDecimals, "-1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), kNotFixedDecimals, "5e-324"},
      {-2.2250738585072014e-308, kNotFixedDecimals, "-2.2250738585072014e-308"},
      {-0.0, kNotFixedDecimals, "0"},
      {0.0, kNotFixedDecimals, "0"},
      {1e15, kNotFixedDecimals, "1e15"},
      {999999986991104, kNotFixedDecimals, "999999986991104"},
      {1234567890123456.8, kNotFixedDecimals, "1234567890123456.8"},
      {12345678901234567.0, kNotFixedDecimals, "1.2345678901234568e16"},
      {1e-15, kNotFixedDecimals, "0.000000000000001"},
      {1e-16, kNotFixedDecimals, "1e-16"},
      {-1.2345678901234567e-15, kNotFixedDecimals, "-0.0000000000000012345678901234568"},
      {1.5e300, kNotFixedDecimals, "1.5e300"},
      {1e20, kNotFixedDecimals, "1e20"},
      {100, kNotFixedDecimals, "100"},
      {1.5, 2, "1.50"},
      {-0.001, 2, "0.00"},
      {0.125, 2, "0.12"},
  };
  for (const Case& c : doubles) EXPECT_EQ(mysql_double_text(c.value, c.decimals), c.text);

  struct FloatCase {
    float value;
    const char* text;
  };
  const FloatCase floats[] = {
      // The server's six digits where they read back ...
      {-3.4e38f, "-3.4e38"},
      {0.1f, "0.1"},
      {std::numeric_limits<float>::denorm_min(), "1.4013e-45"},
      {1e15f, "1e15"},
      {1e-14f, "0.00000000000001"},
      // ... and every digit the value needs where they do not; the largest
      // FLOAT cut, as its rounded digits lie beyond the range.
      {12345.67f, "12345.67"},
      {123456789.0f, "123456790"},
      {FLT_MAX, "3.4028234e38"},
      {-FLT_MAX, "-3.4028234e38"},
      {-0.0f, "0"},
  };
  for (const FloatCase& c : floats) EXPECT_EQ(mysql_float_text(c.value), c.text) << c.text;
  EXPECT_EQ(mysql_float_text(1.5f, 3), "1.500");
}

// Values of every kind: the edges and a spread of bit patterns.
template <typename F, typename Bits>
std::vector<F> sample_values() {
  std::vector<F> out = {std::numeric_limits<F>::max(),
                        -std::numeric_limits<F>::max(),
                        std::numeric_limits<F>::min(),
                        std::numeric_limits<F>::denorm_min(),
                        -std::numeric_limits<F>::denorm_min(),
                        F(0.1),
                        F(12345.67),
                        F(1e15),
                        F(1e-15),
                        F(-1.5e-30)};
  std::mt19937_64 random(68);
  while (out.size() < 400) {
    const Bits bits = static_cast<Bits>(random());
    F v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) out.push_back(v);
  }
  return out;
}

// On the real server: each DOUBLE's text is the one the server's own text
// protocol writes; each FLOAT's text is the server's where the server's
// reads back; and every text, stored again, is the value it came from.
TEST(MysqlNumberText, TheServerWritesTheseTextsAndReadsThemBack) {
  QUORSQL_REQUIRE_SERVER(mysql);
  auto conn = Connection::connect(test_server_options());
  conn->execute("CREATE TEMPORARY TABLE nums (id INT PRIMARY KEY, d DOUBLE, f FLOAT)");
  const auto doubles = sample_values<double, uint64_t>();
  const auto floats = sample_values<float, uint32_t>();
  ASSERT_EQ(doubles.size(), floats.size());
  std::string insert = "INSERT INTO nums VALUES ";
  for (size_t i = 0; i < doubles.size(); ++i)
    insert += (i ? ",(" : "(") + std::to_string(i) + "," + mysql_double_text(doubles[i]) + "," +
              mysql_float_text(floats[i]) + ")";
  conn->execute(insert);

  // The binary values the server stored, through the prepared reader.
  MysqlPreparedReader exact(*conn, "SELECT d, f, d + 0E0, f + 0E0 FROM nums ORDER BY id");
  std::vector<std::vector<std::string>> read;
  while (auto row = exact.next())
    read.push_back({std::string(*row->value(0)), std::string(*row->value(1)),
                    std::string(*row->value(2)), std::string(*row->value(3))});
  ASSERT_EQ(read.size(), doubles.size());
  const auto server = run_text_statement(*conn, "SELECT d, f FROM nums ORDER BY id");
  ASSERT_EQ(server.rows.rows.size(), doubles.size());
  for (size_t i = 0; i < doubles.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    const std::string& server_d = *server.rows.rows[i][0];
    const std::string& server_f = *server.rows.rows[i][1];
    EXPECT_EQ(read[i][0], mysql_double_text(doubles[i]));
    EXPECT_EQ(read[i][0], server_d);
    EXPECT_EQ(read[i][1], mysql_float_text(floats[i]));
    // The stored values are the ones written (a FLOAT as its exact DOUBLE).
    EXPECT_EQ(core::parse_double(read[i][2]), doubles[i] == 0 ? 0.0 : doubles[i]);
    EXPECT_EQ(core::parse_double(read[i][3]), static_cast<double>(floats[i]));
    const auto six = core::parse_double(server_f);
    ASSERT_TRUE(six);
    if (static_cast<float>(*six) == floats[i] && std::fabs(*six) <= FLT_MAX)
      EXPECT_EQ(read[i][1], server_f);
    else
      EXPECT_NE(read[i][1], server_f);
  }
}

}  // namespace
}  // namespace quorsql::engines::mysql
