// Feeds arbitrary bytes to the token-stream parser and renders every cell it
// yields, as text and as a literal. A malformed stream may only throw Error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "engines/mssql/mssql_values.hpp"
#include "engines/mssql/tds_tokens.hpp"

namespace {

using namespace quorsql::engines::mssql;

class RenderSink : public TokenSink {
 public:
  void on_columns(std::shared_ptr<const Columns> c) override {
    for (const Column& col : *c) sink_ += tds_type_name(col.type).size();
  }
  void on_row(std::vector<Cell>&& cells) override {
    for (const Cell& cell : cells) {
      if (auto t = mssql_cell_text(cell)) sink_ += t->size();
      sink_ += mssql_value_literal(cell).size();
    }
  }
  void on_return_value(const std::string&, const Cell& c) override {
    sink_ += mssql_value_literal(c).size();
  }
  size_t sink_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RenderSink sink;
  try {
    parse_tokens(std::string_view(reinterpret_cast<const char*>(data), size), sink);
  } catch (const quorsql::Error&) {
  }
  return 0;
}
