// The catalog reads every result in the engines' text form.
#pragma once

#include "engines/text_rows.hpp"

namespace quorsql::catalog {

using engines::cell_at;
using engines::cell_named;
using engines::text_at;
using engines::text_named;
using engines::TextCell;
using engines::TextRow;
using engines::TextRows;

}  // namespace quorsql::catalog
