#include "engines/mysql/mysql_prepared_reader.hpp"

#include <charconv>
#include <cstring>

#include "core/error.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "engines/mysql/mysql_number_text.hpp"
#include "engines/mysql/mysql_stmt_params.hpp"
#include "engines/mysql/mysql_types.hpp"

namespace quorsql::engines::mysql {

namespace {

// First size of a bytes buffer; a longer value grows it for the rest of the run.
constexpr unsigned long kInitialBytes = 256;
// A value this long is handed on where the driver holds it in the row it
// read, not copied: a copy of a large value would double what its row costs.
constexpr unsigned long kInPlaceBytes = 65536;

// Zero-padded to `width` digits (more when the value needs them), written
// at `p`; answers the end. Cells are formatted by hand into a buffer: a
// format string parsed per cell cost a tenth of a large run, and growing a
// string a character at a time most of the rest.
char* put_digits(char* p, unsigned long v, unsigned width) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  for (auto n = static_cast<unsigned>(r.ptr - buf); n < width; ++n) *p++ = '0';
  const auto n = static_cast<size_t>(r.ptr - buf);
  std::memcpy(p, buf, n);
  return p + n;
}

char* put_fraction(char* p, unsigned long second_part, unsigned decimals) {
  // Temporal columns carry 0 to 6 digits; anything above means "as many as
  // the value has", which the server writes as all six.
  if (decimals == 0) return p;
  if (decimals > 6) decimals = 6;
  unsigned long v = second_part;
  for (unsigned i = decimals; i < 6; ++i) v /= 10;
  *p++ = '.';
  return put_digits(p, v, decimals);
}

// Writes the text of `t` into `out`, replacing what it held.
void write_temporal_text(std::string& out, const MYSQL_TIME& t, enum_field_types type,
                         unsigned decimals) {
  // Every field is bounded by its type (a year of 4 digits, a second part
  // below 10^6); the hours of a TIME by 24 times an unsigned day.
  char buf[96];
  char* p = buf;
  switch (type) {
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      p = put_digits(p, t.year, 4);
      *p++ = '-';
      p = put_digits(p, t.month, 2);
      *p++ = '-';
      p = put_digits(p, t.day, 2);
      break;
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2: {
      const unsigned long hours = static_cast<unsigned long>(t.day) * 24 + t.hour;
      if (t.neg) *p++ = '-';
      p = put_digits(p, hours, 2);
      *p++ = ':';
      p = put_digits(p, t.minute, 2);
      *p++ = ':';
      p = put_digits(p, t.second, 2);
      p = put_fraction(p, t.second_part, decimals);
      break;
    }
    default:
      p = put_digits(p, t.year, 4);
      *p++ = '-';
      p = put_digits(p, t.month, 2);
      *p++ = '-';
      p = put_digits(p, t.day, 2);
      *p++ = ' ';
      p = put_digits(p, t.hour, 2);
      *p++ = ':';
      p = put_digits(p, t.minute, 2);
      *p++ = ':';
      p = put_digits(p, t.second, 2);
      p = put_fraction(p, t.second_part, decimals);
      break;
  }
  out.assign(buf, p);
}

// Writes the decimal text of an integer at `out`, which has room for 72
// bytes, zero-padded to `width` digits as the server writes a YEAR and a
// ZEROFILL column (0 writes none); answers its length.
template <typename T>
size_t write_integer_text(char* out, T v, unsigned long width) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  const auto n = static_cast<unsigned long>(r.ptr - buf);
  if (n >= width || width > 64) {
    std::memcpy(out, buf, n);
    return n;
  }
  std::memset(out, '0', width - n);
  std::memcpy(out + (width - n), buf, n);
  return width;
}

unsigned long padded_width(const Column& c) {
  return c.type == MYSQL_TYPE_YEAR || (c.flags & ZEROFILL_FLAG) != 0 ? c.length : 0;
}

}  // namespace

std::string mysql_temporal_text(const MYSQL_TIME& t, enum_field_types type, unsigned decimals) {
  std::string out;
  write_temporal_text(out, t, type, decimals);
  return out;
}

MysqlPreparedReader::MysqlPreparedReader(Connection& conn, std::string_view sql)
    : MysqlPreparedReader(conn, sql, {}) {}

MysqlPreparedReader::MysqlPreparedReader(Connection& conn, std::string_view sql,
                                         const TextParams& params, StatementUse use)
    : conn_(conn.raw()) {
  if (use == StatementUse::kept) {
    stmt_ = conn.statements().execute(conn_, sql, params);
    kept_in_ = &conn.statements();
    kept_sql_ = sql;
    try {
      read_columns();
    } catch (const Error&) {
      mysql_stmt_free_result(stmt_);
      kept_in_->forget(kept_sql_);
      throw;
    }
    return;
  }
  owned_.reset(mysql_stmt_init(conn_));
  stmt_ = owned_.get();
  if (!stmt_) throw Error("error returned from database: out of memory");
  if (prepare_and_execute(stmt_, sql, params) != 0) fail();
  read_columns();
}

MysqlPreparedReader::~MysqlPreparedReader() {
  // Reads and drops whatever the server still sends, so the connection (and
  // a kept statement) is ready for the next statement.
  if (stmt_) mysql_stmt_free_result(stmt_);
  // A statement whose rows failed to arrive is not trusted again.
  if (kept_in_ && failed_) kept_in_->forget(kept_sql_);
}

void MysqlPreparedReader::read_columns() {
  // Taken after the execute: a kept statement's columns are those of this
  // run, also when its table has changed since it was prepared.
  MysqlResHandle meta(mysql_stmt_result_metadata(stmt_));
  if (!meta) {
    done_ = true;
    return;
  }
  const unsigned n = mysql_num_fields(meta.get());
  MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
  columns_.reserve(n);
  for (unsigned i = 0; i < n; ++i) columns_.push_back(describe_field(fields[i]));
  bind_all();
}

void MysqlPreparedReader::fail() {
  failed_ = true;
  throw driver_error(conn_, stmt_);
}

void MysqlPreparedReader::bind_all() {
  const size_t n = columns_.size();
  slots_.resize(n);
  binds_.assign(n, MYSQL_BIND{});
  values_.assign(n, nullptr);
  lengths_.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const Column& c = columns_[i];
    Slot& s = slots_[i];
    MYSQL_BIND& b = binds_[i];
    b.length = &s.length;
    b.is_null = &s.is_null;
    b.error = &s.error;
    if (is_integer_type(c.type)) {
      s.kind = Kind::integer;
      s.width = padded_width(c);
      s.buffer.assign(sizeof(int64_t), '\0');
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.is_unsigned = c.is_unsigned() || c.type == MYSQL_TYPE_YEAR;
      b.buffer = s.buffer.data();
      b.buffer_length = sizeof(int64_t);
    } else if (c.type == MYSQL_TYPE_FLOAT) {
      s.kind = Kind::float32;
      s.buffer.assign(sizeof(float), '\0');
      b.buffer_type = MYSQL_TYPE_FLOAT;
      b.buffer = s.buffer.data();
      b.buffer_length = sizeof(float);
    } else if (c.type == MYSQL_TYPE_DOUBLE) {
      s.kind = Kind::float64;
      s.buffer.assign(sizeof(double), '\0');
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = s.buffer.data();
      b.buffer_length = sizeof(double);
    } else if (is_temporal_type(c.type)) {
      s.kind = Kind::temporal;
      b.buffer_type = c.type;
      b.buffer = &s.time;
      b.buffer_length = sizeof(MYSQL_TIME);
    } else {
      // Decimals, strings, blobs, BIT, JSON, ENUM, SET, GEOMETRY: the
      // protocol carries their bytes as they are.
      s.kind = Kind::bytes;
      byte_slots_.push_back(i);
      s.buffer.assign(kInitialBytes, '\0');
      b.buffer_type = MYSQL_TYPE_BLOB;
      b.buffer = s.buffer.data();
      b.buffer_length = kInitialBytes;
    }
  }
  if (mysql_stmt_bind_result(stmt_, binds_.data()) != 0) fail();
}

namespace {

// The text of a non-NULL value of a column of `kind` (not bytes) from its
// native value at `raw`, written into `digits` (integers) or `text`.
std::string_view value_text(MysqlValueKind kind, const Column& c, bool is_unsigned,
                            unsigned long width, const char* raw, char* digits, std::string& text) {
  switch (kind) {
    case MysqlValueKind::integer: {
      int64_t v;
      std::memcpy(&v, raw, sizeof v);
      const size_t n = is_unsigned ? write_integer_text(digits, static_cast<uint64_t>(v), width)
                                   : write_integer_text(digits, v, width);
      return {digits, n};
    }
    case MysqlValueKind::float32: {
      float v;
      std::memcpy(&v, raw, sizeof v);
      text = mysql_float_text(v, c.decimals);
      break;
    }
    case MysqlValueKind::float64: {
      double v;
      std::memcpy(&v, raw, sizeof v);
      text = mysql_double_text(v, c.decimals);
      break;
    }
    case MysqlValueKind::temporal: {
      MYSQL_TIME t;
      std::memcpy(&t, raw, sizeof t);
      write_temporal_text(text, t, c.type, c.decimals);
      break;
    }
    case MysqlValueKind::bytes:
      text.clear();
      break;
  }
  return text;
}

}  // namespace

const char* MysqlPreparedReader::value_in_row(size_t i, unsigned long length) const {
  // The driver keeps where each cell of the current row starts (its length
  // first, then its bytes), which is where mysql_stmt_fetch_column reads it.
  unsigned char* p = stmt_->bind ? stmt_->bind[i].u.row_ptr : nullptr;
  if (!p) return nullptr;
  // Anything but the very length fetched means the row is not laid out as
  // read here: the caller copies instead.
  if (mysql_net_field_length(&p) != length) return nullptr;
  return reinterpret_cast<const char*>(p);
}

bool MysqlPreparedReader::fetch() {
  if (done_) return false;
  const int rc = mysql_stmt_fetch(stmt_);
  if (rc == MYSQL_NO_DATA) {
    done_ = true;
    return false;
  }
  if (rc == 1) {
    done_ = true;
    fail();
  }
  bool rebind = false;
  for (const size_t i : byte_slots_) {
    Slot& s = slots_[i];
    s.in_row = nullptr;
    if (s.is_null || s.length <= binds_[i].buffer_length) continue;
    if (s.length >= kInPlaceBytes && (s.in_row = value_in_row(i, s.length))) continue;
    // Too long for the buffer: grow it and read this cell again.
    s.buffer.assign(s.length, '\0');
    MYSQL_BIND& b = binds_[i];
    b.buffer = s.buffer.data();
    b.buffer_length = s.length;
    if (mysql_stmt_fetch_column(stmt_, &b, static_cast<unsigned>(i), 0) != 0) fail();
    rebind = true;
  }
  if (rebind && mysql_stmt_bind_result(stmt_, binds_.data()) != 0) fail();
  return true;
}

std::optional<Row> MysqlPreparedReader::next() {
  if (!fetch()) return std::nullopt;
  for (size_t i = 0; i < columns_.size(); ++i) {
    Slot& s = slots_[i];
    if (s.is_null) {
      values_[i] = nullptr;
      lengths_[i] = 0;
      continue;
    }
    if (s.kind == Kind::bytes) {
      values_[i] = s.bytes();
      lengths_[i] = s.length;
      continue;
    }
    const char* raw =
        s.kind == Kind::temporal ? reinterpret_cast<const char*>(&s.time) : s.buffer.data();
    const std::string_view t =
        value_text(s.kind, columns_[i], binds_[i].is_unsigned, s.width, raw, s.digits, s.text);
    values_[i] = t.data();
    lengths_[i] = t.size();
  }
  return Row(columns_, values_.data(), lengths_.data());
}

bool MysqlPreparedReader::next_raw(MysqlRawRows& rows) {
  if (!fetch()) return false;
  rows.width_ = columns_.size();
  for (size_t i = 0; i < columns_.size(); ++i) {
    const Slot& s = slots_[i];
    rows.nulls_.push_back(s.is_null ? 1 : 0);
    if (!s.is_null) {
      switch (s.kind) {
        case Kind::integer:
          rows.data_.append(s.buffer.data(), sizeof(int64_t));
          break;
        case Kind::float32:
          rows.data_.append(s.buffer.data(), sizeof(float));
          break;
        case Kind::float64:
          rows.data_.append(s.buffer.data(), sizeof(double));
          break;
        case Kind::temporal:
          rows.data_.append(reinterpret_cast<const char*>(&s.time), sizeof s.time);
          break;
        case Kind::bytes:
          rows.data_.append(s.bytes(), s.length);
          break;
      }
    }
    rows.ends_.push_back(rows.data_.size());
  }
  ++rows.rows_;
  return true;
}

MysqlRawTexts MysqlPreparedReader::raw_texts() const {
  MysqlRawTexts t;
  t.columns_ = columns_;
  for (size_t i = 0; i < columns_.size(); ++i)
    t.plans_.push_back({slots_[i].kind, binds_[i].is_unsigned != 0, slots_[i].width});
  t.texts_.resize(columns_.size());
  t.values_.assign(columns_.size(), nullptr);
  t.lengths_.assign(columns_.size(), 0);
  return t;
}

Row MysqlRawTexts::row(const MysqlRawRows& rows, size_t r) {
  const size_t n = columns_.size();
  const size_t first = r * n;
  for (size_t i = 0; i < n; ++i) {
    const size_t cell = first + i;
    if (rows.nulls_[cell]) {
      values_[i] = nullptr;
      lengths_[i] = 0;
      continue;
    }
    const size_t begin = cell == 0 ? 0 : rows.ends_[cell - 1];
    const char* raw = rows.data_.data() + begin;
    const Plan& p = plans_[i];
    if (p.kind == MysqlValueKind::integer && p.width == 0) {
      // The common case of a narrow result, without the general switch.
      int64_t v;
      std::memcpy(&v, raw, sizeof v);
      char* d = texts_[i].digits;
      values_[i] = d;
      lengths_[i] = static_cast<unsigned long>(
          (p.is_unsigned ? std::to_chars(d, d + 24, static_cast<uint64_t>(v))
                         : std::to_chars(d, d + 24, v))
              .ptr -
          d);
      continue;
    }
    if (p.kind == MysqlValueKind::bytes) {
      values_[i] = raw;
      lengths_[i] = rows.ends_[cell] - begin;
      continue;
    }
    const std::string_view t = value_text(p.kind, columns_[i], p.is_unsigned, p.width, raw,
                                          texts_[i].digits, texts_[i].text);
    values_[i] = t.data();
    lengths_[i] = t.size();
  }
  return Row(columns_, values_.data(), lengths_.data());
}

}  // namespace quorsql::engines::mysql
