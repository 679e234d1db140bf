#include "util/money.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace money {

namespace {
const double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// Exact path: glibc's printf rounds the exact binary value, ties to even.
double round_exact(double x, int digits) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", digits, x);
  return std::strtod(buf, nullptr) + 0.0;
}
}  // namespace

double round_to(double x, int digits) {
  if (!std::isfinite(x)) return x;
  if (digits < 0) digits = 0;
  if (digits > 15) digits = 15;
  const double scale = kPow10[digits];
  const double y = x * scale;
  if (std::fabs(y) < 1e15) {
    const double fl = std::floor(y);
    const double frac = y - fl;
    // The product carries at most half an ulp of error; far from a tie it decides correctly,
    // and integer / power of ten is then correctly rounded, as strtod of the decimal text would be.
    const double margin = 1e-6;
    if (std::fabs(frac - 0.5) > margin) {
      double r = frac < 0.5 ? fl : fl + 1.0;
      return r / scale + 0.0;
    }
  }
  return round_exact(x, digits);
}

double r2(double x) { return round_to(x + 0.0, 2); }

std::string fixed(double x, int digits) {
  if (!std::isfinite(x)) return std::isnan(x) ? "nan" : (x > 0 ? "inf" : "-inf");
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", digits, round_to(x, digits) + 0.0);
  std::string s(buf);
  // "-0.00" after rounding a tiny negative value reads as zero
  bool all_zero = true;
  for (char c : s)
    if (c >= '1' && c <= '9') all_zero = false;
  if (all_zero && !s.empty() && s[0] == '-') s.erase(0, 1);
  return s;
}

std::string fmt_grouped(double x, int digits) {
  std::string s = fixed(x, digits);
  if (!std::isfinite(x)) return s;
  bool neg = !s.empty() && s[0] == '-';
  if (neg) s.erase(0, 1);
  size_t dot = s.find('.');
  std::string ip = dot == std::string::npos ? s : s.substr(0, dot);
  std::string fp = dot == std::string::npos ? "" : s.substr(dot);
  std::string out;
  int n = static_cast<int>(ip.size());
  for (int i = 0; i < n; ++i) {
    out.push_back(ip[i]);
    int rest = n - 1 - i;
    if (rest > 0 && rest % 3 == 0) out.push_back(',');
  }
  return (neg ? "-" : "") + out + fp;
}

std::string fmt(double x) { return fmt_grouped(x, 2); }

std::string percent(double part, double whole, int digits) {
  if (whole == 0.0 || !std::isfinite(part) || !std::isfinite(whole)) return "—";
  return fixed(part / whole * 100.0, digits) + "%";
}

std::string shortest(double x) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, res.ptr);
}

bool close(double a, double b, double tol) { return std::fabs(a - b) <= tol + 1e-9; }

}  // namespace money
