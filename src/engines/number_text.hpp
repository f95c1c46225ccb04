// Plain-notation number texts for cells and SQL literals: the shortest
// decimal that reads back to the same value, never in exponent form, so a
// value keeps every digit it has and a literal parses on every engine.
// Pure functions; safe from any thread.
#pragma once

#include <string>

namespace quorsql::engines {

// "0.1", "1.0000000001", "100000000000000000000", "3" for 3.0.
// Non-finite values give "NaN", "inf" and "-inf".
std::string plain_double_text(double d);
// The same for single precision: a FLOAT holding 0.1 gives "0.1".
std::string plain_float_text(float f);

}  // namespace quorsql::engines
