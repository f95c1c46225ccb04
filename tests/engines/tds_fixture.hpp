// A scripted SQL Server with TLS and transactions, a profile that logs in
// to it, and short encoders of the cells the tests script.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engines/tds_server.hpp"
#include "records/connection.hpp"

namespace quorsql::testing {

class ScriptedMssql {
 public:
  ScriptedMssql()
      : server([] {
          TdsServer::Options o;
          o.cert_file = TestCerts::get().self_cert;
          o.key_file = TestCerts::get().self_key;
          o.transactions = true;
          return o;
        }()) {}

  records::Connection profile(const std::string& password = "Secret'1 x") const {
    records::Connection c;
    c.db_type = records::DbType::mssql;
    c.host = "127.0.0.1";
    c.port = server.port();
    c.username = "sa";
    c.password = password;
    return c;
  }

  // The texts of the requests, in the order they came.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.sql);
    return out;
  }

  TdsServer server;
};

inline std::string nv(const std::optional<std::string>& s) {
  return s ? v_nvarchar(*s) : v_null_short();
}
inline std::string i32(std::optional<int32_t> v) {
  return v ? v_bytelen(v_le(static_cast<uint32_t>(*v), 4)) : v_null_bytelen();
}
inline std::string i64(std::optional<int64_t> v) {
  return v ? v_bytelen(v_le(static_cast<uint64_t>(*v), 8)) : v_null_bytelen();
}
inline std::string bit(std::optional<bool> v) {
  return v ? v_bytelen(v_le(*v, 1)) : v_null_bytelen();
}
inline Tokens::Col text_col(const char* n) { return {n, ti_nvarchar(512)}; }
inline Tokens::Col int_col(const char* n) { return {n, ti_bytelen(0x26, 4)}; }
inline Tokens::Col bigint_col(const char* n) { return {n, ti_bytelen(0x26, 8)}; }
inline Tokens::Col bit_col(const char* n) { return {n, ti_bytelen(0x68, 1)}; }

// One row of the column catalog query: name, type, nullable, default, key,
// length, precision, scale.
inline std::string column_row(const std::string& name, const std::string& type,
                              std::optional<int32_t> len = std::nullopt, bool key = false) {
  return Tokens()
      .row({nv(name), nv(type), nv("YES"), nv(std::nullopt), bit(key), i32(len), i32(std::nullopt),
            i32(std::nullopt)})
      .bytes;
}
inline Tokens column_header() {
  return Tokens().columns({text_col("COLUMN_NAME"), text_col("DATA_TYPE"), text_col("IS_NULLABLE"),
                           text_col("COLUMN_DEFAULT"), bit_col("IS_PK"), int_col("CHAR_LEN"),
                           int_col("NUM_PREC"), int_col("NUM_SCALE")});
}

// A statement's answer inside sp_executesql: its row count.
inline std::string affected(uint64_t n) { return Tokens().done(n, true, 0xFF).bytes; }
inline std::string one_count(int64_t n) {
  return Tokens().columns({bigint_col("")}).row({i64(n)}).done(1, true, 0xFF).bytes;
}

}  // namespace quorsql::testing
