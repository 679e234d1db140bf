// Money rounding and number texts shared by every stage.
#pragma once
#include <string>

namespace money {

// Rounds to two decimals: the nearest two-decimal value of the exact binary value,
// exact ties to the even digit (2.675 -> 2.67, 0.125 -> 0.12); negative zero becomes zero.
// Non-finite values are returned unchanged.
double r2(double x);

// Rounds to `digits` decimals with the same rule as r2 (digits 0..15).
double round_to(double x, int digits);

// Money text: comma thousands separators and exactly two decimals ("1,234,567.80", "-1,234.00").
// The value is rounded with r2 first, so -0.001 gives "0.00".
std::string fmt(double x);

// Fixed decimals with thousands separators ("1,235" for digits 0), rounded like r2.
std::string fmt_grouped(double x, int digits);

// Fixed decimals without separators ("45.3"), rounded like r2.
std::string fixed(double x, int digits);

// Percentage of part / whole with `digits` decimals and "%" ("45.3%"); "—" when whole is zero.
std::string percent(double part, double whole, int digits = 1);

// Shortest text that reads back to the same double ("0.30000000000000004", "1234.5").
std::string shortest(double x);

// Equal within the two-decimal tolerance used by every consistency check (|a - b| <= 0.02).
bool close(double a, double b, double tol = 0.02);

}  // namespace money
