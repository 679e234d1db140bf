// The cell model and what every stage reads out of a cell: the 16-byte CellValue and its shared
// text blocks, calendar arithmetic for the serial numbers of both workbook formats, number-format
// date detection, and the interpretations of a cell as text, amount or date.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ingest/rd_io.h"
#include "ingest/rd_io_internal.h"
#include "util/regex.h"
#include "util/text.h"

namespace rd_io {

// ---------------------------------------------------------------------------------------------
// CellValue storage

// A counted block: a header, then `size` bytes (a text, or a date/time struct out of the range
// that packs into the cell).
struct CellValue::Block {
  // Each cell that points at the block holds one count. The maker starts it at 1, a copy adds 1,
  // and release() removes 1. Whoever drops it to 0 frees the block, so a workbook's shared string
  // lives until its last cell goes.
  std::atomic<uint32_t> refs{1};
  size_t size = 0;  // a text of any length, however unlikely beyond 4 GiB
  // The data sits directly after the header in the same allocation. _new_block sizes that
  // allocation as sizeof(Block) + size, so this pointer addresses exactly `size` bytes.
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
};

namespace {

// Makes one raw allocation for the header and the data, and builds the header in it with placement
// new. A size of 0 skips the copy. The block is used for texts over 14 bytes and for Date, Time
// and DateTime structs too wide to pack.
template <class T>
CellValue::Block* _new_block(const T* data, size_t size) {
  void* mem = ::operator new(sizeof(CellValue::Block) + size);
  auto* b = new (mem) CellValue::Block();
  b->size = size;
  if (size) std::memcpy(b->bytes(), data, size);
  return b;
}

// Copies sizeof(T) bytes back out. The caller must ask for the same T that was written, which the
// cell's kind tag settles.
template <class T>
T _from_block(CellValue::Block* b) {
  T v;
  std::memcpy(&v, b->bytes(), sizeof v);
  return v;
}

// Both bounds are inclusive.
bool _fits(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Date: year (32 bits) | month (16) | day (16), when month and day fit 16 signed bits.
bool _date_packs(const Date& d) { return _fits(d.month, -32768, 32767) && _fits(d.day, -32768, 32767); }
// The casts to unsigned widths keep the two's-complement bits of negative values. For example,
// 2024-03-05 packs to 0x000007E8'0003'0005.
uint64_t _pack_date(const Date& d) {
  return uint64_t{static_cast<uint32_t>(d.year)} << 32 | uint64_t{static_cast<uint16_t>(d.month)} << 16 |
         static_cast<uint16_t>(d.day);
}
// The signed casts undo the packing, so a month of -1 stored as 0xFFFF comes back as -1.
Date _unpack_date(uint64_t p) {
  return {static_cast<int32_t>(static_cast<uint32_t>(p >> 32)), static_cast<int16_t>(static_cast<uint16_t>(p >> 16)),
          static_cast<int16_t>(static_cast<uint16_t>(p))};
}

// Time: hour (16 bits) | minute (8) | second (8) | microsecond (32).
bool _time_packs(const Time& t) {
  // The microsecond field takes the full 32 low bits, so it needs no check.
  return _fits(t.hour, -32768, 32767) && _fits(t.minute, -128, 127) && _fits(t.second, -128, 127);
}
uint64_t _pack_time(const Time& t) {
  return uint64_t{static_cast<uint16_t>(t.hour)} << 48 | uint64_t{static_cast<uint8_t>(t.minute)} << 40 |
         uint64_t{static_cast<uint8_t>(t.second)} << 32 | static_cast<uint32_t>(t.microsecond);
}
Time _unpack_time(uint64_t p) {
  return {static_cast<int16_t>(static_cast<uint16_t>(p >> 48)), static_cast<int8_t>(static_cast<uint8_t>(p >> 40)),
          static_cast<int8_t>(static_cast<uint8_t>(p >> 32)), static_cast<int32_t>(static_cast<uint32_t>(p))};
}

// Date and time: year 14 bits, month 4, day 5, hour 5, minute 6, second 6, microsecond 20.
bool _datetime_packs(const DateTime& v) {
  // The fields are unsigned, 14+4+5+5+6+6+20 = 60 bits in all. A negative year, a year past 16383
  // or a microsecond of 2^20 or more goes to a block instead.
  return _fits(v.date.year, 0, 16383) && _fits(v.date.month, 0, 15) && _fits(v.date.day, 0, 31) &&
         _fits(v.time.hour, 0, 31) && _fits(v.time.minute, 0, 63) && _fits(v.time.second, 0, 63) &&
         _fits(v.time.microsecond, 0, (1 << 20) - 1);
}
// The fields are shifted in from year down to microsecond, so the year ends up in the highest
// bits.
uint64_t _pack_datetime(const DateTime& v) {
  uint64_t p = static_cast<uint64_t>(v.date.year);
  p = p << 4 | static_cast<uint64_t>(v.date.month);
  p = p << 5 | static_cast<uint64_t>(v.date.day);
  p = p << 5 | static_cast<uint64_t>(v.time.hour);
  p = p << 6 | static_cast<uint64_t>(v.time.minute);
  p = p << 6 | static_cast<uint64_t>(v.time.second);
  return p << 20 | static_cast<uint64_t>(v.time.microsecond);
}
// Takes the fields off in reverse order, microsecond first, with masks that match the widths used
// by _pack_datetime.
DateTime _unpack_datetime(uint64_t p) {
  DateTime v;
  v.time.microsecond = static_cast<int>(p & 0xFFFFF), p >>= 20;
  v.time.second = static_cast<int>(p & 0x3F), p >>= 6;
  v.time.minute = static_cast<int>(p & 0x3F), p >>= 6;
  v.time.hour = static_cast<int>(p & 0x1F), p >>= 5;
  v.date.day = static_cast<int>(p & 0x1F), p >>= 5;
  v.date.month = static_cast<int>(p & 0xF), p >>= 4;
  v.date.year = static_cast<int>(p);
  return v;
}

}  // namespace

// memcpy reads the first 8 bytes as an integer whatever they hold. This is only meaningful for the
// kinds that store a payload, not for short texts.
uint64_t CellValue::payload() const {
  uint64_t p;
  std::memcpy(&p, raw_, sizeof p);
  return p;
}

// Overwrites the payload and the tag without releasing any block already held. Every maker calls
// it on a fresh Empty cell only. raw_[LEN] is left untouched.
void CellValue::set(CellKind kind, uint64_t payload, bool in_block) {
  std::memcpy(raw_, &payload, sizeof payload);
  raw_[TAG] = static_cast<uint8_t>(static_cast<uint8_t>(kind) | (in_block ? IN_BLOCK : 0));
}

// acq_rel on the decrement lets the last holder see every earlier use before it frees the block.
// The explicit destructor plus ::operator delete matches the placement new in _new_block.
// Resetting the tag makes a second release a no-op.
void CellValue::release() noexcept {
  if (!in_block()) return;
  Block* b = block();
  if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    b->~Block();
    ::operator delete(b);
  }
  raw_[TAG] = static_cast<uint8_t>(CellKind::Empty);
}

// A relaxed increment is enough here, because the source already holds a count, so the block
// cannot vanish during the copy.
CellValue::CellValue(const CellValue& o) noexcept {
  std::memcpy(raw_, o.raw_, sizeof raw_);
  if (in_block()) block()->refs.fetch_add(1, std::memory_order_relaxed);
}

// Takes the bytes, count and all. Marking the source Empty stops its destructor from dropping the
// count a second time.
CellValue::CellValue(CellValue&& o) noexcept {
  std::memcpy(raw_, o.raw_, sizeof raw_);
  o.raw_[TAG] = static_cast<uint8_t>(CellKind::Empty);
}

// The count goes up before this cell releases its own. When both cells share one block, releasing
// first could drop the count to 0 and free the block before it is copied.
CellValue& CellValue::operator=(const CellValue& o) noexcept {
  if (this != &o) {
    if (o.in_block()) o.block()->refs.fetch_add(1, std::memory_order_relaxed);
    release();
    std::memcpy(raw_, o.raw_, sizeof raw_);
  }
  return *this;
}

// No count changes hands. This cell's old block is released, and the source is emptied so that the
// count it held moves over with the bytes.
CellValue& CellValue::operator=(CellValue&& o) noexcept {
  if (this != &o) {
    release();
    std::memcpy(raw_, o.raw_, sizeof raw_);
    o.raw_[TAG] = static_cast<uint8_t>(CellKind::Empty);
  }
  return *this;
}

// Up to 14 bytes are stored inline, with the length in raw_[LEN]. For example, "现金" (6 UTF-8
// bytes) stays in the cell, while a 15-byte text goes to a new block.
CellValue CellValue::text(std::string_view s) {
  CellValue v;
  if (s.size() <= SHORT_MAX) {
    std::memcpy(v.raw_, s.data(), s.size());
    v.raw_[LEN] = static_cast<unsigned char>(s.size());
    v.raw_[TAG] = static_cast<uint8_t>(CellKind::Text);
  } else {
    v.set(CellKind::Text, reinterpret_cast<uintptr_t>(_new_block(s.data(), s.size())), true);
  }
  return v;
}

// The two's-complement bits are stored as they are; as_integer casts them back.
CellValue CellValue::integer(int64_t x) {
  CellValue v;
  v.set(CellKind::Integer, static_cast<uint64_t>(x), false);
  return v;
}

// The bit pattern is kept whole, so -0.0, infinities and NaNs come back exactly as stored.
CellValue CellValue::real(double x) {
  CellValue v;
  uint64_t p;
  std::memcpy(&p, &x, sizeof p);
  v.set(CellKind::Real, p, false);
  return v;
}

CellValue CellValue::boolean(bool x) {
  CellValue v;
  v.set(CellKind::Boolean, x ? 1 : 0, false);
  return v;
}

// A value that fits the 60-bit packing stays in the cell. Anything else is copied whole into a
// block.
CellValue CellValue::datetime(const DateTime& x) {
  CellValue v;
  if (_datetime_packs(x)) v.set(CellKind::DateTime, _pack_datetime(x), false);
  else v.set(CellKind::DateTime, reinterpret_cast<uintptr_t>(_new_block(&x, sizeof x)), true);
  return v;
}

CellValue CellValue::date(const Date& x) {
  CellValue v;
  if (_date_packs(x)) v.set(CellKind::Date, _pack_date(x), false);
  else v.set(CellKind::Date, reinterpret_cast<uintptr_t>(_new_block(&x, sizeof x)), true);
  return v;
}

CellValue CellValue::time(const Time& x) {
  CellValue v;
  if (_time_packs(x)) v.set(CellKind::Time, _pack_time(x), false);
  else v.set(CellKind::Time, reinterpret_cast<uintptr_t>(_new_block(&x, sizeof x)), true);
  return v;
}

// A short text's view points into this cell's own raw_. A long text's view points into the shared
// block.
std::string_view CellValue::as_text() const {
  if (kind() != CellKind::Text) throw std::bad_variant_access();
  if (in_block()) return {block()->bytes(), block()->size};
  return {reinterpret_cast<const char*>(raw_), raw_[LEN]};
}

int64_t CellValue::as_integer() const {
  if (kind() != CellKind::Integer) throw std::bad_variant_access();
  return static_cast<int64_t>(payload());
}

double CellValue::as_real() const {
  if (kind() != CellKind::Real) throw std::bad_variant_access();
  uint64_t p = payload();
  double x;
  std::memcpy(&x, &p, sizeof x);
  return x;
}

bool CellValue::as_bool() const {
  if (kind() != CellKind::Boolean) throw std::bad_variant_access();
  return payload() != 0;
}

DateTime CellValue::as_datetime() const {
  if (kind() != CellKind::DateTime) throw std::bad_variant_access();
  return in_block() ? _from_block<DateTime>(block()) : _unpack_datetime(payload());
}

Date CellValue::as_date_value() const {
  if (kind() != CellKind::Date) throw std::bad_variant_access();
  return in_block() ? _from_block<Date>(block()) : _unpack_date(payload());
}

Time CellValue::as_time() const {
  if (kind() != CellKind::Time) throw std::bad_variant_access();
  return in_block() ? _from_block<Time>(block()) : _unpack_time(payload());
}

// Kinds must match first. Texts compare by content, so an inline text and a block text can be
// equal. Reals compare with ==, so NaN differs from itself and 0.0 equals -0.0.
bool CellValue::operator==(const CellValue& o) const {
  if (kind() != o.kind()) return false;
  switch (kind()) {
    case CellKind::Empty: return true;
    case CellKind::Text: return as_text() == o.as_text();
    case CellKind::Integer: return as_integer() == o.as_integer();
    case CellKind::Real: return as_real() == o.as_real();
    case CellKind::Boolean: return as_bool() == o.as_bool();
    case CellKind::DateTime: return as_datetime() == o.as_datetime();
    case CellKind::Date: return as_date_value() == o.as_date_value();
    case CellKind::Time: return as_time() == o.as_time();
  }
  return false;
}

// Keeps the layout that raw_ and the packings assume: 16 bytes with the tag at index 15.
static_assert(sizeof(CellValue) == 16, "a cell takes 16 bytes");

// Rows may differ in length, so the widest row decides.
size_t Sheet::ncols() const {
  size_t n = 0;
  for (const auto& r : rows) n = std::max(n, r.size());
  return n;
}

namespace detail {

// ---------------------------------------------------------------------------------------------
// Calendar arithmetic (proleptic Gregorian, days relative to 1970-01-01).

namespace {

// The year is shifted to begin in March, which puts the leap day at the year's end. The count then
// goes in 400-year eras of 146097 days. For example, 1970-01-01 gives 0 and 1899-12-30 gives
// -25569.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// This is the inverse of days_from_civil, using the same March-based eras. For example, 0 gives
// 1970-01-01 and -25569 gives 1899-12-30.
Date civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return Date{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

constexpr int64_t MS_PER_DAY = 86'400'000;

// Expects 0 to MS_PER_DAY-1, and keeps millisecond precision in the microsecond field. For
// example, 45296789 gives 12:34:56.789000.
Time time_from_ms(int64_t ms) {
  Time t;
  t.hour = static_cast<int>(ms / 3'600'000);
  t.minute = static_cast<int>(ms / 60'000 % 60);
  t.second = static_cast<int>(ms / 1000 % 60);
  t.microsecond = static_cast<int>(ms % 1000 * 1000);
  return t;
}

// Date-time from whole days since 1970 plus milliseconds (any sign); none outside years 1-9999.
std::optional<CellValue> datetime_from(int64_t days, int64_t ms) {
  // C++ division truncates toward zero, so a negative remainder is folded back into the previous
  // day. For example, days 0 with ms -1 become days -1 with ms 86399999, which is 1969-12-31
  // 23:59:59.999.
  days += ms / MS_PER_DAY;
  ms %= MS_PER_DAY;
  if (ms < 0) {
    ms += MS_PER_DAY;
    --days;
  }
  Date d = civil_from_days(days);
  if (d.year < 1 || d.year > 9999) return std::nullopt;
  return CellValue::datetime(DateTime{d, time_from_ms(ms)});
}

}  // namespace

// These are the built-in number-format ids treated as dates or times. Any other id is judged from
// its format code by is_date_format_code.
bool is_builtin_date_format(int id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// Returns true at the first d, m, y, h or s that is not quoted, escaped or inside brackets. For
// example, "yyyy-mm-dd" is true at its 'y', "0.00" and "#,##0" are false, and "[Red]0" is false.
bool is_date_format_code(std::string_view code) {
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    switch (c) {
      case ';':
        return false;  // only the first section decides
      case '"': {
        size_t end = code.find('"', i + 1);
        if (end == std::string_view::npos) return false;
        i = end;
        break;
      }
      case '\\':
      case '_':
      case '*':
        ++i;  // the next character is literal / a padding character
        break;
      case '[': {
        size_t end = code.find(']', i + 1);
        if (end == std::string_view::npos) return false;
        std::string_view in = code.substr(i + 1, end - i - 1);
        // [h], [mm], [ss]: elapsed-time tokens. Everything else in brackets is a locale,
        // colour, condition or numeral system.
        if (!in.empty()) {
          // A bracket counts as elapsed time only when it holds a single repeated letter from h, m
          // or s. "[mm]" and "[h]" pass, while "[Red]" and "[$-804]" are skipped.
          char first = static_cast<char>(std::tolower(static_cast<unsigned char>(in[0])));
          bool same = first == 'h' || first == 'm' || first == 's';
          for (char k : in) same = same && std::tolower(static_cast<unsigned char>(k)) == first;
          if (same) return true;
        }
        i = end;
        break;
      }
      default:
        switch (std::tolower(static_cast<unsigned char>(c))) {
          case 'd': case 'm': case 'y': case 'h': case 's':
            return true;
          default:
            break;
        }
    }
  }
  return false;
}

// Rejects NaN, infinities and magnitudes over 3e6 days. The fraction is rounded to milliseconds. A
// value in [0,1) that does not round up to a full day becomes a time alone, so 0.5 gives 12:00:00.
std::optional<CellValue> ooxml_serial(double v, bool date1904) {
  if (!std::isfinite(v) || std::fabs(v) > 3e6) return std::nullopt;
  double day = std::floor(v);
  double fraction = v - day;
  auto ms = static_cast<int64_t>(std::nearbyint(fraction * 86400.0 * 1000.0));
  if (v >= 0 && v < 1 && ms < MS_PER_DAY) return CellValue::time(time_from_ms(ms));
  auto d = static_cast<int64_t>(day);
  // Below 60 the shift makes serial 1 give 1900-01-01. Serial 60 gives 1900-02-28 and serial 61
  // gives 1900-03-01.
  if (!date1904 && v > 0 && v < 60) d += 1;  // before the phantom 1900-02-29
  int64_t epoch = date1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30);
  return datetime_from(epoch + d, ms);
}

// Unlike ooxml_serial, this uses trunc, so a negative fraction yields negative milliseconds that
// datetime_from moves to the day before. For example, -0.25 gives 1899-12-29 18:00. There is no
// time-only case, so 0.5 gives 1899-12-31 12:00.
std::optional<CellValue> biff_serial(double v, bool date1904) {
  if (!std::isfinite(v) || std::fabs(v) > 3e6) return std::nullopt;
  double days = std::trunc(v);
  auto ms = static_cast<int64_t>(std::nearbyint((v - days) * 86400000.0));
  int64_t epoch = date1904 ? days_from_civil(1904, 1, 1)
                           : (v < 60 ? days_from_civil(1899, 12, 31) : days_from_civil(1899, 12, 30));
  return datetime_from(epoch + static_cast<int64_t>(days), ms);
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Cell interpretations

namespace {

// Exact decimal digits of a whole double of any magnitude (1e20 -> "100000000000000000000").
std::string whole_double_text(double x) {
  // Below about 2^63 the cast to int64 is exact. Larger whole doubles need the digit expansion
  // that follows.
  if (std::fabs(x) < 9.2e18) return std::to_string(static_cast<int64_t>(x));
  int exp = 0;
  // For these magnitudes exp is at least 63, so exp - 53 below stays positive. The value is then
  // the mantissa doubled that many times.
  double m = std::frexp(std::fabs(x), &exp);             // x = m * 2^exp, 0.5 <= m < 1
  auto mant = static_cast<uint64_t>(std::ldexp(m, 53));  // exact 53-bit mantissa
  exp -= 53;
  // Repeated doubling in base-1e9 limbs keeps every digit exact, where a double or int64 could
  // not.
  std::vector<uint32_t> limbs;  // base 1e9, least significant first
  while (mant) {
    limbs.push_back(static_cast<uint32_t>(mant % 1000000000u));
    mant /= 1000000000u;
  }
  for (int k = 0; k < exp; ++k) {
    uint64_t carry = 0;
    for (auto& l : limbs) {
      uint64_t v = uint64_t{l} * 2 + carry;
      l = static_cast<uint32_t>(v % 1000000000u);
      carry = v / 1000000000u;
    }
    if (carry) limbs.push_back(static_cast<uint32_t>(carry));
  }
  // The top limb is printed bare and every lower limb is padded to 9 digits. For example, 1e20
  // gives "100000000000000000000".
  std::string out = x < 0 ? "-" : "";
  out += std::to_string(limbs.back());
  for (size_t i = limbs.size() - 1; i-- > 0;) {
    std::string part = std::to_string(limbs[i]);
    out += std::string(9 - part.size(), '0') + part;
  }
  return out;
}

// Shortest round-trip text of a non-whole real, fixed notation unless the number is tiny
// ("0.30000000000000004", "1234.5", "0.0001", "1e-05").
std::string real_text(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string s(buf, res.ptr);
  bool neg = s[0] == '-';
  if (neg) s.erase(0, 1);
  size_t e = s.find('e');
  int exp10 = std::atoi(s.c_str() + e + 1);
  std::string digits = s.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  int decpt = exp10 + 1;
  std::string out = neg ? "-" : "";
  // For example, 1e-04 has decpt -3 and prints as "0.0001", while 1e-05 has decpt -4 and stays
  // "1e-05".
  if (decpt <= -4 || decpt > 16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      // Appended in two steps: GCC 12 warns falsely (-Wrestrict) on "." + std::string here.
      out += '.';
      out.append(digits, 1);
    }
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
    return out + eb;
  }
  if (decpt <= 0) return out + "0." + std::string(static_cast<size_t>(-decpt), '0') + digits;
  if (static_cast<size_t>(decpt) < digits.size())
    return out + digits.substr(0, static_cast<size_t>(decpt)) + "." + digits.substr(static_cast<size_t>(decpt));
  return out + digits + std::string(static_cast<size_t>(decpt) - digits.size(), '0') + ".0";
}

// Appends v zero-padded to `width` digits, as printf's "%0*d" would. Every date column of a
// journal goes through here, so the usual range skips the formatter.
void put_padded(std::string& out, int v, int width) {
  // The fast path covers 0 to 9999. Negative or longer values fall back to snprintf, so a year of
  // 800 becomes "0800" and a year of 12345 still prints in full.
  if (v < 0 || v > 9999) {
    char b[16];
    std::snprintf(b, sizeof b, "%0*d", width, v);
    out += b;
    return;
  }
  char b[4];
  int n = 0;
  do {
    b[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int k = n; k < width; ++k) out += '0';
  while (n > 0) out += b[--n];
}
std::string date_text(const Date& d) {
  std::string out;
  out.reserve(10);
  put_padded(out, d.year, 4);
  out += '-';
  put_padded(out, d.month, 2);
  out += '-';
  put_padded(out, d.day, 2);
  return out;
}
// The microseconds are not printed.
std::string time_text(const Time& t) {
  std::string out;
  out.reserve(8);
  put_padded(out, t.hour, 2);
  out += ':';
  put_padded(out, t.minute, 2);
  out += ':';
  put_padded(out, t.second, 2);
  return out;
}

// The cell's plain text before space clean-up.
std::string raw_text(const CellValue& v) {
  // Whole reals print as integers, so 100.0 gives "100". A DateTime prints as "YYYY-MM-DD
  // HH:MM:SS".
  switch (v.kind()) {
    case CellKind::Empty: return "";
    case CellKind::Text: return std::string(v.as_text());
    case CellKind::Integer: return std::to_string(v.as_integer());
    case CellKind::Real: {
      double x = v.as_real();
      if (std::isfinite(x) && x == std::floor(x)) return whole_double_text(x);
      return real_text(x);
    }
    case CellKind::Boolean: return v.as_bool() ? "True" : "False";
    case CellKind::DateTime: return date_text(v.as_datetime().date) + " " + time_text(v.as_datetime().time);
    case CellKind::Date: return date_text(v.as_date_value());
    case CellKind::Time: return time_text(v.as_time());
  }
  return "";
}

// Full-width digits, point and signs to ASCII.
std::string ascii_digits(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Decodes the text to code points so that multi-byte full-width characters are mapped whole.
  // Every other character is encoded back unchanged.
  for (char32_t cp : text::decode(s)) {
    if (cp >= U'０' && cp <= U'９') cp = U'0' + (cp - U'０');
    else if (cp == U'．') cp = U'.';
    else if (cp == U'－') cp = U'-';
    else if (cp == U'＋') cp = U'+';
    text::append_utf8(out, cp);
  }
  return out;
}

// Optional sign, digits with an optional point, optional exponent; ASCII only.
std::optional<double> parse_decimal(const std::string& s) {
  // The strict grammar means strtod never sees hex, "inf", "nan" or trailing text. ".5" and "5."
  // are accepted, while "1e" and "1,000" are refused.
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) { ++i; ++int_digits; }
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) { ++i; ++frac_digits; }
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) { ++i; ++exp_digits; }
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  double v = std::strtod(s.c_str(), nullptr);  // the process keeps the "C" numeric locale
  // Overflow such as "1e400" gives infinity, which is refused here.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

std::string cell_str(const CellValue& v) {
  // Numbers, dates and booleans print as ASCII without blanks at the ends: nothing to clean.
  if (!v.is_text()) return raw_text(v);
  const std::string_view s = v.as_text();
  // Most texts hold neither U+00A0 nor U+3000: trim them where they lie, without a cleaned copy.
  if (s.find("\xC2\xA0") == std::string_view::npos && s.find("\xE3\x80\x80") == std::string_view::npos) return text::trim(s);
  return text::trim(text::plain_spaces(s));
}

// Text amounts go through the steps below in order. For example, "（1,234.50）" gives -1234.5 and
// "1.5万" gives 15000.
double num(const CellValue& v) {
  switch (v.kind()) {
    case CellKind::Empty:
    case CellKind::Boolean:
      return 0.0;
    case CellKind::Integer:
      return static_cast<double>(v.as_integer());
    case CellKind::Real: {
      // A stored -0.0, NaN or infinity (possible in a BIFF record) is no amount.
      const double r = v.as_real();
      return std::isfinite(r) ? r + 0.0 : 0.0;
    }
    case CellKind::Text:
      break;
    default:
      return 0.0;  // dates and times never read as amounts
  }
  std::string s = text::trim(v.as_text());
  if (s.empty()) return 0.0;
  bool neg = false;
  if ((text::starts_with(s, "(") && text::ends_with(s, ")") && s.size() >= 2) ||
      (text::starts_with(s, "（") && text::ends_with(s, "）") && s.size() >= 6)) {
    neg = true;
    std::u32string cps = text::decode(s);
    s = text::encode(std::u32string_view(cps).substr(1, cps.size() - 2));
  }
  s = ascii_digits(s);
  // The percent sign is dropped without scaling, so "50%" reads as 50.
  for (const char* junk : {",", "，", " ", "¥", "￥", "$", "%", "元"}) s = text::replace_all(s, junk, "");
  s = text::trim(s);
  double mult = 1.0;
  // Only the first matching suffix applies, so one multiplier at most.
  for (auto [suffix, m] : {std::pair{"千", 1e3}, std::pair{"万", 1e4}, std::pair{"亿", 1e8}}) {
    if (text::ends_with(s, suffix)) {
      mult = m;
      s = text::trim(s.substr(0, s.size() - std::string_view(suffix).size()));
      break;
    }
  }
  if (s.empty() || s == "-" || s == "--" || s == "—") return 0.0;
  auto val = parse_decimal(s);
  if (!val) return 0.0;
  double r = *val * mult;
  if (!std::isfinite(r)) return 0.0;  // "1e308万" overflows: no amount, rather than an infinite one
  if (neg) r = -r;
  return r + 0.0;  // no negative zero
}

// Numbers from 20000 to 60000 are taken as serials in the 1900 system, which covers 1954 to 2064.
// That range lies above 60, so the phantom-day shift never applies. For example, 45000 gives
// 2023-03-15.
std::string as_date(const CellValue& v) {
  switch (v.kind()) {
    case CellKind::Empty:
      return "";
    case CellKind::DateTime:
      return date_text(v.as_datetime().date);
    case CellKind::Date:
      return date_text(v.as_date_value());
    case CellKind::Integer:
    case CellKind::Real: {
      double n = v.kind() == CellKind::Integer ? static_cast<double>(v.as_integer()) : v.as_real();
      if (!(n >= 20000 && n <= 60000)) return "";
      double whole = std::floor(n);
      int64_t day = static_cast<int64_t>(whole);
      // A fraction that rounds to a full day moves the date forward by one day.
      if (std::nearbyint((n - whole) * 86400000.0) >= 86400000.0) ++day;
      return date_text(detail::civil_from_days(detail::days_from_civil(1899, 12, 30) + day));
    }
    default:
      break;
  }
  // Texts, times and booleans reach here. A time prints as "HH:MM:SS" and a boolean as "True", and
  // neither pattern below matches them, so both give "".
  std::string s = text::trim(raw_text(v));
  if (s.empty()) return "";
  s = ascii_digits(s);
  // The pattern is anchored at the start only, so trailing text such as "日" or a time is ignored.
  // "2024年3月5日" and "2024/3/5 10:00" both give 2024-03-05.
  static const regex::Regex separated(R"(^([0-9]{4})\s*[-/年.]\s*([0-9]{1,2})\s*[-/月.]\s*([0-9]{1,2}))");
  int y, m, d;
  if (auto mt = separated.find(s)) {
    y = std::stoi(mt->group(1));
    m = std::stoi(mt->group(2));
    d = std::stoi(mt->group(3));
  } else if (s.size() == 8 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    y = std::stoi(s.substr(0, 4));
    m = std::stoi(s.substr(4, 2));
    d = std::stoi(s.substr(6, 2));
  } else {
    return "";
  }
  // Only the ranges 1-12 and 1-31 are checked. The month's own length is not consulted, so
  // 2024-02-31 comes back as written.
  if (m < 1 || m > 12 || d < 1 || d > 31) return "";
  return date_text(Date{y, m, d});
}

}  // namespace rd_io
