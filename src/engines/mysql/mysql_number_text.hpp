// The text of a MySQL-family FLOAT or DOUBLE value as the server writes it
// in its text protocol (and its own client shows it): plain digits while the
// decimal point lies within 15 places of the first digit, else the exponent
// form "1.5e300", "5e-324", without a "+". The digits, unlike the server's
// six for a FLOAT, are the fewest that the server reads back to the same
// value (its own where they do), so a text of either road can be written
// back unchanged. Numbers are laid out without the locale. Pure functions; safe from any thread.
#pragma once

#include <string>

namespace quorsql::engines::mysql {

// Columns and expressions with this many decimals or more carry no fixed
// scale; below it the server writes exactly that many places.
inline constexpr unsigned kNotFixedDecimals = 31;

// "0.30000000000000004", "1.7976931348623157e308", "1e15", "0" for either
// zero. With `decimals` below kNotFixedDecimals: that many places ("1.50").
// Non-finite values, which the server never stores, give "NaN", "inf" and
// "-inf".
std::string mysql_double_text(double d, unsigned decimals = kNotFixedDecimals);
// The same layout for single precision: the server's six digits when they
// read back, else the fewest digits whose text, read by the server as a
// DOUBLE and stored in a FLOAT, gives `f` again without leaving the FLOAT
// range: 12345.67 for the value the server shows as 12345.7, 3.4028234e38
// for the largest FLOAT.
std::string mysql_float_text(float f, unsigned decimals = kNotFixedDecimals);

}  // namespace quorsql::engines::mysql
