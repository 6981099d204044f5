// Every rounding rule and number format the system prints or stores, in one place.
// Rounding is to nearest with exact ties to even, judged on the exact binary value; this is
// what glibc's printf does, so rounding prints the value and reads it back.
#pragma once

#include <string>

namespace hv::core {

// v rounded to `decimals` decimal places (ties to even on the exact binary value).
double round_to(double v, int decimals);
// v rounded to a whole number, halves to even.
double round_whole(double v);
// v rounded to `digits` significant digits (ties to even): round_significant(0.012345, 3) is
// 0.0123.
double round_significant(double v, int digits);

// Fixed-point text with `decimals` digits after the point: fixed(62.5, 0) is "62",
// fixed(1.005, 2) is "1.00".
std::string fixed(double v, int decimals);
// fixed() with a comma between groups of three integer digits: thousands(999.6, 0) is "1,000".
std::string thousands(double v, int decimals = 0);
// A number in a sentence, with at most 6 significant digits: fixed(v, decimals) when that is
// short enough; else v rounded to 6 significant digits, with fewer decimals below a million
// (12345.678 with 2 decimals reads "12345.7") and in words above (1234567 reads "1.23457
// million", 2.5e9 "2.5 billion"); from a thousand trillion on general(v), so a profit factor
// near the top of the double range reads 1e+308, not as 309 digits. A value that rounds to
// zero has no sign ("0.00", not "-0.00").
std::string sentence_fixed(double v, int decimals);
// sentence_fixed() with a comma between groups of three integer digits: sentence_thousands(
// 125000, 0) is "125,000", sentence_thousands(1234567.89, 2) is "1.23457 million".
std::string sentence_thousands(double v, int decimals = 0);
// A number's text without the sign of a value that rounded to zero: "-0.0" becomes "0.0".
std::string unsigned_zero(std::string text);
// printf %g with 6 significant digits: general(10.0) is "10", general(2e6) is "2e+06".
std::string general(double v);
// Shortest text that reads back as the same double; whole values keep ".0" (45.0, 0.333,
// 1e-05, 1e+16), as a Python float prints.
std::string shortest(double v);
// A whole number without a point: integer(152) is "152".
std::string integer(long long v);
// A number as a person reads it: whole values below 1e15 without a point (7, -3), anything
// else in the shortest form (2.125, 1.5e+20, inf).
std::string plain(double v);

}  // namespace hv::core
