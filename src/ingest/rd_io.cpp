// Cell interpretations, the text-table readers (CSV/TXT, HTML saved as .xls), the dispatch over
// all readers, and the helpers the workbook readers share (rd_io_internal.h).
#include "ingest/rd_io.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <new>
#include <optional>

#include "util/own_files.h"
#include "util/progress.h"
#include "ingest/rd_io_internal.h"
#include "util/regex.h"
#include "util/text.h"
#include "util/text_path.h"

namespace fs = std::filesystem;

namespace rd_io {

// ---------------------------------------------------------------------------------------------
// CellValue storage

// A counted block: a header, then `size` bytes (a text, or a date/time struct out of the range
// that packs into the cell).
struct CellValue::Block {
  std::atomic<uint32_t> refs{1};
  size_t size = 0;  // a text of any length, however unlikely beyond 4 GiB
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
};

namespace {

template <class T>
CellValue::Block* _new_block(const T* data, size_t size) {
  void* mem = ::operator new(sizeof(CellValue::Block) + size);
  auto* b = new (mem) CellValue::Block();
  b->size = size;
  if (size) std::memcpy(b->bytes(), data, size);
  return b;
}

template <class T>
T _from_block(CellValue::Block* b) {
  T v;
  std::memcpy(&v, b->bytes(), sizeof v);
  return v;
}

bool _fits(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Date: year (32 bits) | month (16) | day (16), when month and day fit 16 signed bits.
bool _date_packs(const Date& d) { return _fits(d.month, -32768, 32767) && _fits(d.day, -32768, 32767); }
uint64_t _pack_date(const Date& d) {
  return uint64_t{static_cast<uint32_t>(d.year)} << 32 | uint64_t{static_cast<uint16_t>(d.month)} << 16 |
         static_cast<uint16_t>(d.day);
}
Date _unpack_date(uint64_t p) {
  return {static_cast<int32_t>(static_cast<uint32_t>(p >> 32)), static_cast<int16_t>(static_cast<uint16_t>(p >> 16)),
          static_cast<int16_t>(static_cast<uint16_t>(p))};
}

// Time: hour (16 bits) | minute (8) | second (8) | microsecond (32).
bool _time_packs(const Time& t) {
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
  return _fits(v.date.year, 0, 16383) && _fits(v.date.month, 0, 15) && _fits(v.date.day, 0, 31) &&
         _fits(v.time.hour, 0, 31) && _fits(v.time.minute, 0, 63) && _fits(v.time.second, 0, 63) &&
         _fits(v.time.microsecond, 0, (1 << 20) - 1);
}
uint64_t _pack_datetime(const DateTime& v) {
  uint64_t p = static_cast<uint64_t>(v.date.year);
  p = p << 4 | static_cast<uint64_t>(v.date.month);
  p = p << 5 | static_cast<uint64_t>(v.date.day);
  p = p << 5 | static_cast<uint64_t>(v.time.hour);
  p = p << 6 | static_cast<uint64_t>(v.time.minute);
  p = p << 6 | static_cast<uint64_t>(v.time.second);
  return p << 20 | static_cast<uint64_t>(v.time.microsecond);
}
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

uint64_t CellValue::payload() const {
  uint64_t p;
  std::memcpy(&p, raw_, sizeof p);
  return p;
}

void CellValue::set(CellKind kind, uint64_t payload, bool in_block) {
  std::memcpy(raw_, &payload, sizeof payload);
  raw_[TAG] = static_cast<uint8_t>(static_cast<uint8_t>(kind) | (in_block ? IN_BLOCK : 0));
}

void CellValue::release() noexcept {
  if (!in_block()) return;
  Block* b = block();
  if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    b->~Block();
    ::operator delete(b);
  }
  raw_[TAG] = static_cast<uint8_t>(CellKind::Empty);
}

CellValue::CellValue(const CellValue& o) noexcept {
  std::memcpy(raw_, o.raw_, sizeof raw_);
  if (in_block()) block()->refs.fetch_add(1, std::memory_order_relaxed);
}

CellValue::CellValue(CellValue&& o) noexcept {
  std::memcpy(raw_, o.raw_, sizeof raw_);
  o.raw_[TAG] = static_cast<uint8_t>(CellKind::Empty);
}

CellValue& CellValue::operator=(const CellValue& o) noexcept {
  if (this != &o) {
    if (o.in_block()) o.block()->refs.fetch_add(1, std::memory_order_relaxed);
    release();
    std::memcpy(raw_, o.raw_, sizeof raw_);
  }
  return *this;
}

CellValue& CellValue::operator=(CellValue&& o) noexcept {
  if (this != &o) {
    release();
    std::memcpy(raw_, o.raw_, sizeof raw_);
    o.raw_[TAG] = static_cast<uint8_t>(CellKind::Empty);
  }
  return *this;
}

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

CellValue CellValue::integer(int64_t x) {
  CellValue v;
  v.set(CellKind::Integer, static_cast<uint64_t>(x), false);
  return v;
}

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

static_assert(sizeof(CellValue) == 16, "a cell takes 16 bytes");

size_t Sheet::ncols() const {
  size_t n = 0;
  for (const auto& r : rows) n = std::max(n, r.size());
  return n;
}

namespace detail {

// ---------------------------------------------------------------------------------------------
// Calendar arithmetic (proleptic Gregorian, days relative to 1970-01-01).

namespace {

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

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

bool is_builtin_date_format(int id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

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

std::optional<CellValue> ooxml_serial(double v, bool date1904) {
  if (!std::isfinite(v) || std::fabs(v) > 3e6) return std::nullopt;
  double day = std::floor(v);
  double fraction = v - day;
  auto ms = static_cast<int64_t>(std::nearbyint(fraction * 86400.0 * 1000.0));
  if (v >= 0 && v < 1 && ms < MS_PER_DAY) return CellValue::time(time_from_ms(ms));
  auto d = static_cast<int64_t>(day);
  if (!date1904 && v > 0 && v < 60) d += 1;  // before the phantom 1900-02-29
  int64_t epoch = date1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30);
  return datetime_from(epoch + d, ms);
}

std::optional<CellValue> biff_serial(double v, bool date1904) {
  if (!std::isfinite(v) || std::fabs(v) > 3e6) return std::nullopt;
  double days = std::trunc(v);
  auto ms = static_cast<int64_t>(std::nearbyint((v - days) * 86400000.0));
  int64_t epoch = date1904 ? days_from_civil(1904, 1, 1)
                           : (v < 60 ? days_from_civil(1899, 12, 31) : days_from_civil(1899, 12, 30));
  return datetime_from(epoch + static_cast<int64_t>(days), ms);
}

// ---------------------------------------------------------------------------------------------
// Decoders

std::optional<std::string> decode_utf8(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (!text::valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

namespace {
std::optional<std::string> utf16_units(std::string_view b, bool big_endian, bool strict) {
  if (b.size() % 2 != 0 && strict) return std::nullopt;
  std::string out;
  out.reserve(b.size() * 3 / 2);
  size_t n = b.size() / 2;
  auto unit = [&](size_t i) -> char32_t {
    auto lo = static_cast<unsigned char>(b[2 * i + (big_endian ? 1 : 0)]);
    auto hi = static_cast<unsigned char>(b[2 * i + (big_endian ? 0 : 1)]);
    return static_cast<char32_t>(hi << 8 | lo);
  };
  for (size_t i = 0; i < n; ++i) {
    char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      char32_t u2 = unit(i + 1);
      if (u2 >= 0xDC00 && u2 <= 0xDFFF) {
        text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (u2 - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      if (strict) return std::nullopt;
      u = 0xFFFD;
    }
    text::append_utf8(out, u);
  }
  return out;
}
}  // namespace

std::optional<std::string> decode_utf16(std::string_view bytes) {
  bool be = false;
  if (bytes.substr(0, 2) == "\xFF\xFE") bytes.remove_prefix(2);
  else if (bytes.substr(0, 2) == "\xFE\xFF") { bytes.remove_prefix(2); be = true; }
  return utf16_units(bytes, be, true);
}

std::string utf16le_to_utf8(std::string_view bytes) { return *utf16_units(bytes, false, false); }

namespace {
#ifdef _WIN32
// Windows has no iconv: the character sets this program names are Windows code pages there.
UINT charset_codepage(const char* charset) {
  const std::string_view cs(charset);
  if (cs == "GBK") return 936;
  if (cs == "GB18030") return 54936;
  if (cs == "ASCII") return 20127;
  if (cs == "MACINTOSH") return 10000;
  if (cs == "UTF-8") return CP_UTF8;
  if (cs.substr(0, 2) == "CP") {
    unsigned n = 0;
    auto [end, ec] = std::from_chars(cs.data() + 2, cs.data() + cs.size(), n);
    if (ec == std::errc() && end == cs.data() + cs.size() && n > 0) return n;
  }
  return 0;
}

// Strict conversion of whole characters into UTF-8, appended to `out`; false on a bad sequence
// or a code page Windows does not have. The UTF-16 step goes through `wide`, reused by the caller.
bool codepage_to_utf8(std::string_view bytes, UINT cp, std::wstring& wide, std::string& out) {
  if (bytes.empty()) return true;
  if (bytes.size() > 0x3FFFFFFF) return false;
  const int in_len = static_cast<int>(bytes.size());
  wide.resize(bytes.size());  // never more UTF-16 units than bytes
  int w = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), in_len, wide.data(), in_len);
  if (w <= 0) return false;
  const int need = WideCharToMultiByte(CP_UTF8, 0, wide.data(), w, nullptr, 0, nullptr, nullptr);
  if (need <= 0) return false;
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(need));
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), w, out.data() + at, need, nullptr, nullptr);
  return true;
}

// Into UTF-8. Strict: none on the first bad or cut-off sequence. Lenient: a bad byte becomes
// U+FFFD and decoding goes on. None for a code page Windows does not have.
std::optional<std::string> run_iconv(std::string_view bytes, const char* charset, bool lenient) {
  const UINT cp = charset_codepage(charset);
  if (cp == 0 || !IsValidCodePage(cp)) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2 + 16);
  std::wstring wide;
  if (codepage_to_utf8(bytes, cp, wide, out)) return out;
  if (!lenient) return std::nullopt;
  // Rare (a bad byte in a short workbook string): a character at a time, the shortest sequence
  // of up to four bytes that converts.
  out.clear();
  size_t i = 0;
  while (i < bytes.size()) {
    size_t len = 1;
    while (len <= 4 && i + len <= bytes.size() && !codepage_to_utf8(bytes.substr(i, len), cp, wide, out)) ++len;
    if (len > 4 || i + len > bytes.size()) {
      out += "\xEF\xBF\xBD";
      len = 1;
    }
    i += len;
  }
  return out;
}
#else
// iconv into UTF-8. Strict: none on the first bad or cut-off sequence. Lenient: a bad byte
// becomes U+FFFD and decoding goes on.
std::optional<std::string> run_iconv(std::string_view bytes, const char* charset, bool lenient) {
  iconv_t cd = iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Converted a piece at a time into a small buffer: the output is written once, never
  // zero-filled ahead (a GBK journal of a million lines is a hundred megabytes).
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2 + 16);
  std::vector<char> buf(64 * 1024);
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  bool ok = true;
  while (in_left > 0) {
    char* o = buf.data();
    size_t o_left = buf.size();
    size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf.data(), static_cast<size_t>(o - buf.data()));
    if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
    if (!lenient) {
      ok = false;
      break;
    }
    ++in;
    --in_left;
    out += "\xEF\xBF\xBD";
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  return out;
}
#endif
}  // namespace

std::optional<std::string> decode_iconv(std::string_view bytes, const char* charset) {
  return run_iconv(bytes, charset, false);
}

std::string decode_latin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) text::append_utf8(out, c);
  return out;
}

std::string decode_codepage(std::string_view bytes, int codepage) {
  if (codepage == 1200) return utf16le_to_utf8(bytes);
  std::string name;
  switch (codepage) {
    case 367: name = "ASCII"; break;
    case 10000: case 32768: name = "MACINTOSH"; break;
    case 32769: name = "CP1252"; break;
    case 65001: name = "UTF-8"; break;
    default: name = "CP" + std::to_string(codepage);
  }
  if (auto s = run_iconv(bytes, name.c_str(), true)) return std::move(*s);
  return decode_latin1(bytes);  // unknown code page
}

std::string base_name(const std::string& path) { return text::path_str(text::to_path(path).filename()); }


}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Cell interpretations

namespace {

// Exact decimal digits of a whole double of any magnitude (1e20 -> "100000000000000000000").
std::string whole_double_text(double x) {
  if (std::fabs(x) < 9.2e18) return std::to_string(static_cast<int64_t>(x));
  int exp = 0;
  double m = std::frexp(std::fabs(x), &exp);             // x = m * 2^exp, 0.5 <= m < 1
  auto mant = static_cast<uint64_t>(std::ldexp(m, 53));  // exact 53-bit mantissa
  exp -= 53;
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
  if (decpt <= -4 || decpt > 16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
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
  for (const char* junk : {",", "，", " ", "¥", "￥", "$", "%", "元"}) s = text::replace_all(s, junk, "");
  s = text::trim(s);
  double mult = 1.0;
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
      if (std::nearbyint((n - whole) * 86400000.0) >= 86400000.0) ++day;
      return date_text(detail::civil_from_days(detail::days_from_civil(1899, 12, 30) + day));
    }
    default:
      break;
  }
  std::string s = text::trim(raw_text(v));
  if (s.empty()) return "";
  s = ascii_digits(s);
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
  if (m < 1 || m > 12 || d < 1 || d > 31) return "";
  return date_text(Date{y, m, d});
}

// ---------------------------------------------------------------------------------------------
// CSV / TXT

namespace {

// Distinct texts one CSV file shares between its cells; beyond that, texts are stored per cell.
constexpr size_t MAX_INTERNED = 1u << 20;
// Text tables (CSV, HTML) are bounded by memory, not by a worksheet's grid: an ERP's large year
// passes Excel's 1,048,576 rows. A cell costs 16 bytes, but its line becomes an entry of more than
// a kilobyte later on, so the allowance follows the memory this process may use (half a kilobyte
// per cell), never below BASE_CELL_SLOTS nor above MAX_CELL_SLOTS.
size_t text_cell_budget() {
  static const size_t budget = static_cast<size_t>(
      std::clamp<uint64_t>(detail::usable_memory() / 512, detail::BASE_CELL_SLOTS, detail::MAX_CELL_SLOTS));
  return budget;
}
std::string cells_what(size_t budget) {
  return "表格超过 " + std::to_string(std::max<size_t>(budget / 10'000, 1)) + " 万个单元格";
}
// Bytes of cell text one text table may hold, and the largest file taken in whole.
constexpr size_t MAX_TEXT_BYTES = size_t{1} << 30;
constexpr uint64_t MAX_TEXT_FILE = uint64_t{2} << 30;
// One CSV record longer than this is skipped alone; the lines around it are read.
constexpr size_t MAX_LINE_BYTES = size_t{16} << 20;

// Distinct long texts of one CSV file, each held once and shared by every cell that repeats it.
// Open addressing over a flat array: a journal looks up two or three texts a line, and the few
// thousand distinct ones stay in cache.
class TextPool {
 public:
  size_t size() const { return texts_.size(); }
  // The shared cell holding `s`, or nullptr when `s` is new; then `add` stores it.
  const CellValue* find(std::string_view s, uint64_t h) const {
    if (slots_.empty()) return nullptr;
    for (size_t k = h & mask_;; k = (k + 1) & mask_) {
      const Slot& sl = slots_[k];
      if (sl.index == 0) return nullptr;
      if (sl.hash == h) {
        const CellValue& c = texts_[sl.index - 1];
        if (c.as_text() == s) return &c;
      }
    }
  }
  const CellValue& add(std::string_view s, uint64_t h) {
    if ((texts_.size() + 1) * 2 > slots_.size()) grow();
    texts_.push_back(CellValue::text(s));
    place(h, static_cast<uint32_t>(texts_.size()));
    return texts_.back();
  }
  static uint64_t hash(std::string_view s) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
    const char* p = s.data();
    size_t n = s.size();
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
    }
    if (n) {
      uint64_t w = 0;
      std::memcpy(&w, p, n);
      h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    }
    return h ^ (h >> 29);
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t index = 0;  // into texts_, plus one; 0 marks a free slot
  };
  void place(uint64_t h, uint32_t index) {
    size_t k = h & mask_;
    while (slots_[k].index != 0) k = (k + 1) & mask_;
    slots_[k] = {h, index};
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(old.size() * 2, 1024), Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& sl : old)
      if (sl.index != 0) place(sl.hash, sl.index);
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  std::deque<CellValue> texts_;  // never moves, so find() may hand out pointers
};

// Spreadsheet CSV dialect: double quotes enclose fields, a doubled quote is one quote, quoted
// delimiters and line breaks are literal; \n, \r\n and \r end a record; a blank line is an empty row.
// The text comes in pieces cut anywhere (the file is read a piece at a time); nothing of a piece
// is kept once the next one is fed.
class CsvSplitter {
 public:
  CsvSplitter(char delim, std::string label, size_t rows_hint) : delim_(delim), label_(std::move(label)) {
    // One row a line (quoted breaks aside): reserved once instead of regrown, within the budget.
    rows_.reserve(std::min(rows_hint, budget_));
    detail::prefer_huge_pages(rows_.data(), rows_.capacity() * sizeof(Row));
    for (unsigned char c : {static_cast<unsigned char>(delim), static_cast<unsigned char>('\n'),
                            static_cast<unsigned char>('\r')})
      stop_[c] = true;
  }

  void feed(std::string_view s) {
    const size_t n = s.size();
    size_t i = 0;
    if (n && skip_lf_) i = s[0] == '\n' ? 1 : 0;  // the \n of a \r\n cut between two pieces
    if (n) skip_lf_ = false;
    while (i < n) {
      char c = s[i];
      if (st_ == IN_QUOTED) {
        size_t q = s.find('"', i);
        size_t end = q == std::string_view::npos ? n : q;
        add(s.data() + i, end - i);
        line_ += std::count(s.data() + i, s.data() + end, '\n');
        if (q == std::string_view::npos) break;  // the quotes go on in the next piece
        i = q + 1;
        st_ = QUOTE_IN_QUOTED;
        continue;
      }
      if (c == '\n' || c == '\r') {
        if (st_ != START_RECORD) end_field();
        ++line_;
        if (c == '\r' && i + 1 == n) skip_lf_ = true;
        i += (c == '\r' && i + 1 < n && s[i + 1] == '\n') ? 2 : 1;
        end_record();
        st_ = START_RECORD;
        continue;
      }
      if (c == delim_) {
        end_field();
        st_ = START_FIELD;
        ++i;
        continue;
      }
      if (c == '"' && st_ != IN_FIELD) {
        if (st_ == QUOTE_IN_QUOTED) add("\"", 1);  // a doubled quote inside quotes
        st_ = IN_QUOTED;
        ++i;
        continue;
      }
      // Unquoted characters, up to the next delimiter or line end (quotes here are literal).
      st_ = IN_FIELD;
      size_t j = i + 1;
      while (j < n && !stop_[static_cast<unsigned char>(s[j])]) ++j;
      add(s.data() + i, j - i);
      i = j;
    }
    // A field still open points into this piece: keep its own copy.
    if (has_view_) {
      field_.assign(view_);
      has_view_ = false;
    }
  }

  std::vector<Row> finish(std::vector<std::string>* problems) {
    if (st_ == IN_QUOTED) st_ = QUOTE_IN_QUOTED;  // an unclosed quote ends with the text
    if (st_ != START_RECORD) {
      end_field();
      end_record();
    }
    if (!skipped_.empty() && problems) {
      std::vector<std::string> shown;
      for (size_t k = 0; k < skipped_.size() && k < 5; ++k) shown.push_back(std::to_string(skipped_[k]));
      problems->push_back("「" + label_ + "」第 " + text::join(shown, "、") + " 行" +
                          (skipped_.size() > 5 ? "等 " + std::to_string(skipped_.size()) + " 行" : "") + "超过 " +
                          std::to_string(MAX_LINE_BYTES >> 20) + " MB，已跳过，其余各行照常读取。");
    }
    return std::move(rows_);
  }

 private:
  enum State { START_RECORD, START_FIELD, IN_FIELD, IN_QUOTED, QUOTE_IN_QUOTED };

  // A field that lies in one piece is only viewed; one built from several parts is copied.
  void add(const char* p, size_t n) {
    rec_bytes_ += n;
    if (rec_bytes_ > MAX_LINE_BYTES) {
      oversized_ = true;  // dropped at once: one huge line never costs its size in cells
      has_view_ = false;
      field_.clear();
      field_.shrink_to_fit();
      row_.clear();
    } else if (!oversized_) {
      if (!has_view_ && field_.empty()) {
        view_ = std::string_view(p, n);
        has_view_ = true;
      } else {
        if (has_view_) field_.assign(view_);
        has_view_ = false;
        field_.append(p, n);
      }
    }
  }

  void end_field() {
    if (oversized_) return;
    const std::string_view field = has_view_ ? view_ : std::string_view(field_);
    // A table no worksheet could hold, or beyond the memory budget, is refused rather than held.
    if (row_.size() >= static_cast<size_t>(detail::MAX_COLS))
      throw detail::TooLarge("一行超过 " + std::to_string(detail::MAX_COLS) + " 列");
    if (++cells_ > budget_) throw detail::TooLarge(cells_what(budget_));
    // Journals repeat the same account names and summaries on many lines: longer texts are held
    // once and shared, which saves both the copies and the memory they would take.
    if (field.size() <= 15 || seen_.size() >= MAX_INTERNED) {
      if (field.size() > 14) text_bytes_ += field.size();
      row_.push_back(CellValue::text(field));
    } else {
      const uint64_t h = TextPool::hash(field);
      const CellValue* shared = seen_.find(field, h);
      if (!shared) {
        text_bytes_ += field.size();
        shared = &seen_.add(field, h);
      }
      row_.push_back(*shared);
    }
    if (text_bytes_ > MAX_TEXT_BYTES) throw detail::TooLarge("单元格文本超过 " + std::to_string(MAX_TEXT_BYTES >> 20) + " MB");
    has_view_ = false;
    field_.clear();
  }

  void end_record() {
    if (oversized_) {
      skipped_.push_back(rec_line_);
      oversized_ = false;
      row_ = Row();
    } else {
      if (row_.empty() && ++cells_ > budget_) throw detail::TooLarge(cells_what(budget_));  // a blank line is a row too
      width_ = std::max(width_, row_.size());
      if (!rows_.empty() && (rows_.size() & 0x3FFF) == 0) progress::reading(label_, static_cast<int64_t>(rows_.size()));
      rows_.push_back(std::move(row_));
      row_ = Row();
      row_.reserve(width_);
    }
    rec_bytes_ = 0;
    rec_line_ = line_;
  }

  const char delim_;
  const std::string label_;
  const size_t budget_ = text_cell_budget();
  bool stop_[256] = {};  // bytes that end an unquoted field
  std::vector<Row> rows_;
  Row row_;
  size_t width_ = 0;  // widest row so far: new rows are reserved at that size
  std::string field_;
  std::string_view view_;
  bool has_view_ = false;
  State st_ = START_RECORD;
  bool skip_lf_ = false;
  TextPool seen_;
  size_t cells_ = 0, text_bytes_ = 0;
  // The physical line a record starts on, its bytes so far, and whether it is being skipped.
  int64_t line_ = 1, rec_line_ = 1;
  size_t rec_bytes_ = 0;
  bool oversized_ = false;
  std::vector<int64_t> skipped_;
};

std::vector<Row> split_csv(std::string_view s, char delim, const std::string& label,
                           std::vector<std::string>* problems = nullptr) {
  CsvSplitter sp(delim, label, static_cast<size_t>(std::count(s.begin(), s.end(), '\n')) + 1);
  sp.feed(s);
  return sp.finish(problems);
}

// Tab or comma, whichever the first 4096 characters hold more of.
char csv_delimiter(std::string_view txt) {
  size_t tabs = 0, commas = 0, chars = 0;
  for (size_t i = 0; i < txt.size() && chars < 4096; ++i) {
    auto c = static_cast<unsigned char>(txt[i]);
    if ((c & 0xC0) != 0x80) ++chars;  // count lead bytes only: characters, not bytes
    tabs += c == '\t';
    commas += c == ',';
  }
  return tabs > commas ? '\t' : ',';
}

// Text in anything but UTF-8, in the order GBK, GB 18030, UTF-16, ISO-8859-1 (which always works).
std::string decode_legacy_text(std::string_view bytes, bool gbk_failed = false) {
  if (!gbk_failed)
    if (auto s = detail::decode_iconv(bytes, "GBK")) return std::move(*s);
  if (auto s = detail::decode_iconv(bytes, "GB18030")) return std::move(*s);
  if (auto s = detail::decode_utf16(bytes)) return std::move(*s);
  return detail::decode_latin1(bytes);
}

// Strict UTF-8 a piece at a time: each piece up to its last whole character is checked while it
// is still in cache and passed on as it lies; a character cut by the piece's end waits for the next.
struct Utf8Pieces {
  bool next(std::string_view in, bool last, std::string_view& out, size_t& used) {
    size_t cut = in.size();
    if (!last) {
      // Back over at most three continuation bytes to the lead byte of the last character.
      size_t k = in.size();
      while (k > 0 && in.size() - k < 4 && (static_cast<unsigned char>(in[k - 1]) & 0xC0) == 0x80) --k;
      if (k > 0) {
        auto lead = static_cast<unsigned char>(in[k - 1]);
        size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (k - 1 + len > in.size()) cut = k - 1;
      }
    }
    out = in.substr(0, cut);
    used = cut;
    return text::valid_utf8(out);
  }
};

#ifdef _WIN32
// Strict GBK (code page 936) or GB 18030 (54936) into UTF-8 a piece at a time, through buffers
// reused for every piece; a character cut by the piece's end waits for the next.
class IconvPieces {
 public:
  explicit IconvPieces(const char* charset) : cp_(detail::charset_codepage(charset)), gb18030_(cp_ == 54936) {}
  bool ok() const { return cp_ != 0 && IsValidCodePage(cp_); }
  bool next(std::string_view in, bool last, std::string_view& out, size_t& used) {
    // Whole characters only: a lead byte 0x81-0xFE takes one more byte, or three more in
    // GB 18030 when the next is a digit 0x30-0x39.
    size_t i = 0;
    const size_t n = in.size();
    while (i < n) {
      const auto c = static_cast<unsigned char>(in[i]);
      if (c < 0x81 || c == 0xFF) {
        ++i;
        continue;
      }
      size_t len = 2;
      if (gb18030_ && i + 1 < n && in[i + 1] >= 0x30 && in[i + 1] <= 0x39) len = 4;
      if (i + len > n) break;
      i += len;
    }
    if (i < n && last) return false;
    buf_.clear();
    if (!detail::codepage_to_utf8(in.substr(0, i), cp_, wide_, buf_)) return false;
    out = buf_;
    used = i;
    return true;
  }

 private:
  UINT cp_;
  bool gb18030_;
  std::wstring wide_;
  std::string buf_;
};
#else
// Strict iconv into UTF-8 a piece at a time, through a buffer reused for every piece; a
// character cut by the piece's end waits for the next.
class IconvPieces {
 public:
  explicit IconvPieces(const char* charset) : cd_(iconv_open("UTF-8", charset)) {}
  ~IconvPieces() {
    if (ok()) iconv_close(cd_);
  }
  IconvPieces(const IconvPieces&) = delete;
  IconvPieces& operator=(const IconvPieces&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  bool next(std::string_view in, bool last, std::string_view& out, size_t& used) {
    // Two bytes of GBK become at most three of UTF-8, four of GB 18030 at most four.
    if (buf_.size() < in.size() * 2 + 16) buf_.resize(in.size() * 2 + 16);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = buf_.data();
    size_t dst_left = buf_.size();
    size_t r = iconv(cd_, &src, &src_left, &dst, &dst_left);
    const bool cut_char = r == static_cast<size_t>(-1) && errno == EINVAL;
    if (r == static_cast<size_t>(-1) && !cut_char) return false;
    if (cut_char && last) return false;
    out = std::string_view(buf_.data(), static_cast<size_t>(dst - buf_.data()));
    used = in.size() - src_left;
    return true;
  }

 private:
  iconv_t cd_;
  std::string buf_;
};
#endif

// Reads the file from byte `from` on in pieces of detail::TEXT_PIECE into one buffer, decodes
// each with `dec` and splits it: the whole file is never held, only its cells. False when `dec`
// refuses the bytes (and nothing is kept).
template <class Decoder>
bool split_csv_file(const detail::OpenFile& file, const std::string& path, uint64_t from, uint64_t file_size,
                    Decoder& dec, Sheet& sh) {
  std::vector<char> buf(detail::TEXT_PIECE);
  std::optional<CsvSplitter> sp;
  uint64_t pos = from;
  size_t carry = 0;  // bytes of a character cut by the last piece, at the buffer's start
  for (;;) {
    size_t got = carry;
    while (got < buf.size()) {
      const int64_t n = detail::read_at(file, buf.data() + got, buf.size() - got, pos);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("cannot read " + path);
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
      pos += static_cast<uint64_t>(n);
    }
    const bool last = got < buf.size();
    std::string_view out;
    size_t used = 0;
    if (!dec.next(std::string_view(buf.data(), got), last, out, used)) return false;
    if (!sp) {
      // The first piece holds the delimiter sample (4096 characters are at most 16 KiB) and tells
      // how long a line runs, which sizes the row list.
      size_t lines = static_cast<size_t>(std::count(out.begin(), out.end(), '\n')) + 1;
      if (!last && used > 0 && file_size > from)
        lines = static_cast<size_t>(static_cast<double>(lines) * 1.1 * static_cast<double>(file_size - from) /
                                    static_cast<double>(used));
      sp.emplace(csv_delimiter(out), sh.src, lines);
    }
    sp->feed(out);
    if (last) break;
    carry = got - used;
    std::memmove(buf.data(), buf.data() + used, carry);
  }
  sh.rows = sp->finish(&sh.problems);
  return true;
}

}  // namespace

std::vector<Sheet> detail::read_csv(const std::string& path) {
  if (const auto size = detail::path_size(path); size && *size > MAX_TEXT_FILE)
    throw detail::TooLarge("文件超过 " + std::to_string(MAX_TEXT_FILE >> 30) + " GB");
  Sheet sh;
  sh.name = sh.src = detail::base_name(path);
  std::vector<Sheet> out;
  bool bom = false;
  {
    const detail::OpenFile file = detail::open_for_read(path);
    const uint64_t size = detail::open_file_size(file);
    char head[3] = {};
    const int64_t h = detail::read_at(file, head, 3, 0);
    bom = h == 3 && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0;
    // The usual cases read the file once, a piece at a time: UTF-8, then GBK (GB 18030 under a
    // UTF-8 mark: some exports put one before a GBK body; the mark is wrong, the body is not).
    Utf8Pieces utf8;
    if (split_csv_file(file, path, bom ? 3 : 0, size, utf8, sh)) {
      out.push_back(std::move(sh));
      return out;
    }
    IconvPieces legacy(bom ? "GB18030" : "GBK");
    if (legacy.ok() && split_csv_file(file, path, bom ? 3 : 0, size, legacy, sh)) {
      if (bom) sh.how_read = "文件开头标为 UTF-8，内容却不是 UTF-8，已按 GB 18030 解码";
      out.push_back(std::move(sh));
      return out;
    }
  }
  // The rest (GB 18030, UTF-16, ISO-8859-1) is rare: decoded whole. Without a mark, GBK was just
  // tried on these very bytes.
  detail::FileBytes file(path);
  std::string decoded = decode_legacy_text(file.view(), /*gbk_failed=*/!bom);
  sh.rows = split_csv(decoded, csv_delimiter(decoded), sh.src, &sh.problems);
  out.push_back(std::move(sh));
  return out;
}

// ---------------------------------------------------------------------------------------------
// HTML tables

namespace {

size_t ifind(std::string_view hay, std::string_view needle, size_t from) {
  auto low = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    if (low(hay[i]) != needle[0]) continue;
    size_t k = 1;
    while (k < needle.size() && low(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

bool name_ends(std::string_view s, size_t at) {
  if (at >= s.size()) return true;
  char c = s[at];
  return c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c));
}

// Next opening tag among `names` (each lower case, e.g. "td") at or after `from`. Returns the tag
// start, sets `body` to the first byte after its '>'.
size_t find_open(std::string_view s, std::initializer_list<std::string_view> names, size_t from, size_t& body) {
  for (size_t i = s.find('<', from); i != std::string_view::npos; i = s.find('<', i + 1)) {
    for (auto name : names) {
      if (ifind(s.substr(i + 1, name.size()), name, 0) == 0 && name_ends(s, i + 1 + name.size())) {
        size_t gt = s.find('>', i);
        if (gt == std::string_view::npos) return std::string_view::npos;
        body = gt + 1;
        return i;
      }
    }
  }
  return std::string_view::npos;
}

// Next closing tag among `names` at or after `from`; sets `after` past its '>'.
size_t find_close(std::string_view s, std::initializer_list<std::string_view> names, size_t from, size_t& after) {
  for (size_t i = s.find("</", from); i != std::string_view::npos; i = s.find("</", i + 1)) {
    for (auto name : names) {
      size_t at = i + 2;
      if (ifind(s.substr(at, name.size()), name, 0) == 0) {
        size_t k = at + name.size();
        while (k < s.size() && std::isspace(static_cast<unsigned char>(s[k]))) ++k;
        if (k < s.size() && s[k] == '>') {
          after = k + 1;
          return i;
        }
      }
    }
  }
  return std::string_view::npos;
}

std::string html_cell_text(std::string_view raw) {
  if (raw.find_first_of("<&") == std::string_view::npos) return text::trim(raw);  // plain text
  static const regex::Regex br(R"(<br\s*/?>)", regex::CASELESS);
  static const regex::Regex tag(R"(<[^>]+>)");
  std::string s = br.replace_all(raw, " ");
  s = tag.replace_all(s, "");
  s = text::replace_all(s, "&nbsp;", " ");
  s = text::replace_all(s, "&amp;", "&");
  s = text::replace_all(s, "&lt;", "<");
  s = text::replace_all(s, "&gt;", ">");
  s = text::replace_all(s, "&quot;", "\"");
  return text::trim(s);
}

bool looks_like_html_table(const std::string& s) {
  return s.find('<') != std::string::npos && ifind(s, "table", 0) != std::string::npos;
}

}  // namespace

std::vector<Sheet> detail::read_html_tables(std::string_view bytes, const std::string& src) {
  std::optional<std::string> chosen;
  for (int k = 0; k < 4 && !chosen; ++k) {
    std::optional<std::string> s;
    switch (k) {
      case 0: s = detail::decode_utf8(bytes); break;
      case 1: s = detail::decode_iconv(bytes, "GBK"); break;
      case 2: s = detail::decode_utf16(bytes); break;
      default: s = detail::decode_latin1(bytes);
    }
    if (s && (looks_like_html_table(*s) || k == 3)) chosen = std::move(s);
  }
  const std::string& html = *chosen;
  std::vector<Sheet> out;
  if (html.empty()) return out;
  int n = 0;
  size_t pos = 0, body = 0, after = 0, cells = 0, text_bytes = 0;
  const size_t budget = text_cell_budget();
  while (find_open(html, {"table"}, pos, body) != std::string::npos) {
    size_t end = find_close(html, {"table"}, body, after);
    if (end == std::string::npos) break;
    ++n;
    std::string_view tbl = std::string_view(html).substr(body, end - body);
    pos = after;
    Sheet sh;
    size_t rpos = 0, rbody = 0, rafter = 0;
    while (find_open(tbl, {"tr"}, rpos, rbody) != std::string_view::npos) {
      size_t rend = find_close(tbl, {"tr"}, rbody, rafter);
      if (rend == std::string_view::npos) break;
      std::string_view tr = tbl.substr(rbody, rend - rbody);
      rpos = rafter;
      Row row;
      size_t cpos = 0, cbody = 0, cafter = 0;
      while (find_open(tr, {"td", "th"}, cpos, cbody) != std::string_view::npos) {
        size_t cend = find_close(tr, {"td", "th"}, cbody, cafter);
        if (cend == std::string_view::npos) break;
        // Rows wider than a worksheet, and tables beyond the memory budget, are refused.
        if (row.size() >= static_cast<size_t>(detail::MAX_COLS))
          throw detail::TooLarge("一行超过 " + std::to_string(detail::MAX_COLS) + " 列");
        if (++cells > budget) throw detail::TooLarge(cells_what(budget));
        row.push_back(CellValue::text(html_cell_text(tr.substr(cbody, cend - cbody))));
        if (row.back().as_text().size() > 14) text_bytes += row.back().as_text().size();
        if (text_bytes > MAX_TEXT_BYTES)
          throw detail::TooLarge("单元格文本超过 " + std::to_string(MAX_TEXT_BYTES >> 20) + " MB");
        cpos = cafter;
      }
      if (row.empty()) continue;
      sh.rows.push_back(std::move(row));
    }
    if (sh.rows.empty()) continue;
    sh.name = "表" + std::to_string(n);
    sh.src = src;
    out.push_back(std::move(sh));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Dispatch

std::string too_large(const std::string& what) { return "超过读取上限（" + what + "）"; }

namespace {

// A name as the user will see it: valid UTF-8 (a name in GBK bytes gets U+FFFD) on one line.
std::string shown_name(std::string_view raw) {
  std::string s = text::valid_utf8(raw) ? std::string(raw) : text::encode(text::decode(raw));
  for (char& c : s)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return s;
}

std::vector<Sheet> read_file_raw(const std::string& path, std::string* why) {
  // What the readers said, the most telling reason kept: a lock, then a size guard.
  bool encrypted = false;
  std::optional<std::string> large;
  auto heard = [&](const std::exception& e) {
    if (dynamic_cast<const detail::Encrypted*>(&e)) encrypted = true;
    else if (auto* t = dynamic_cast<const detail::TooLarge*>(&e); t && !large) large = t->what_cn;
  };
  auto explain = [&] {
    if (!why) return;
    if (encrypted) *why = ENCRYPTED;
    else if (large) *why = too_large(*large);
    else *why = NOT_A_TABLE;
  };
  if (detail::read_refused(path)) {
    if (why) *why = NO_PERMISSION;
    return {};
  }
  std::string ext = text::ascii_lower(text::path_str(text::to_path(path).extension()));
  if (ext == ".csv" || ext == ".txt") {
    try {
      return detail::read_csv(path);
    } catch (const std::exception& e) {
      heard(e);
    }
    explain();
    return {};
  }
  if (ext == ".xlsx" || ext == ".xlsm") {
    try {
      return detail::read_xlsx(path);
    } catch (const std::exception& e) {
      heard(e);  // a BIFF or HTML workbook under the wrong name is still read below
    }
  }
  if (ext == ".xls" || ext == ".xlsx" || ext == ".xlsm" || ext.empty()) {
    try {
      return detail::read_xls(path);
    } catch (const std::exception& e) {
      heard(e);
    }
    try {
      detail::FileBytes file(path);
      auto sheets = detail::read_html_tables(file.view(), detail::base_name(path));
      if (!sheets.empty()) return sheets;
    } catch (const std::exception& e) {
      heard(e);
    }
  }
  explain();
  return {};
}

}  // namespace

std::vector<Sheet> read_file(const std::string& path, std::string* why) {
  auto sheets = read_file_raw(path, why);
  for (auto& sh : sheets) {
    if (!text::valid_utf8(sh.src) || sh.src.find_first_of("\r\n\t") != std::string::npos) sh.src = shown_name(sh.src);
    if (!text::valid_utf8(sh.name) || sh.name.find_first_of("\r\n\t") != std::string::npos) sh.name = shown_name(sh.name);
  }
  return sheets;
}

std::vector<Sheet> read_paths(const std::vector<std::string>& paths, ReadNotes* notes) {
  std::vector<std::string> files;
  for (const auto& p : paths) {
    try {
      std::error_code ec;
      const fs::path dir = text::to_path(p);
      if (fs::is_directory(dir, ec)) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir, ec)) {
          std::string name = text::path_str(e.path().filename());
          std::error_code ec2;
          if (!fs::is_regular_file(e.path(), ec2)) continue;
          std::string ext = text::ascii_lower(text::path_str(e.path().extension()));
          if (std::find(SUPPORTED.begin(), SUPPORTED.end(), ext) == SUPPORTED.end()) continue;
          if (text::starts_with(name, "~$")) continue;
          names.push_back(name);
        }
        std::sort(names.begin(), names.end());  // UTF-8 byte order is code-point order
        for (const auto& n : names) files.push_back(text::path_str(dir / text::to_path(n)));
      } else if (fs::is_regular_file(dir, ec)) {
        files.push_back(p);
      }
    } catch (...) {
      // an unlistable folder contributes nothing
    }
  }
  std::vector<Sheet> out;
  for (const auto& f : files) {
    const std::string shown = shown_name(detail::base_name(f));
    // The program's own workbooks are its output, never books; the template is made to come back.
    const std::string ext = text::ascii_lower(text::path_str(text::to_path(f).extension()));
    const std::string role = ext == ".xlsx" || ext == ".xlsm" ? own_role(f) : "";
    if (!role.empty() && !own_files::read_back(role)) {
      if (notes) notes->own.push_back(shown);
      continue;
    }
    progress::reading(shown, 0);
    std::string why;
    try {
      auto sheets = read_file(f, &why);
      if (sheets.empty() && notes) notes->unread.push_back({shown, why.empty() ? NOT_A_TABLE : why});
      for (auto& s : sheets) out.push_back(std::move(s));
    } catch (const std::bad_alloc&) {
      if (notes) notes->unread.push_back({shown, too_large("内存不足")});
    } catch (...) {
      if (notes) notes->unread.push_back({shown, NOT_A_TABLE});
    }
  }
  return out;
}

}  // namespace rd_io
