// Text encodings: strict decoders for UTF-8, UTF-16 and the legacy character sets (GBK, GB 18030,
// the code pages of old workbooks), whole or a piece at a time, and the order in which a text
// file's encoding is guessed. The legacy sets go through iconv; Windows has none, and there they
// go through its code pages instead.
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

#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/rd_io_internal.h"
#include "util/text.h"

namespace rd_io::detail {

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

// ---------------------------------------------------------------------------------------------
// Legacy character sets: run_iconv converts a whole text, IconvPieces a text read in pieces.

#ifdef _WIN32
namespace {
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
}  // namespace

// Strict GBK (code page 936) or GB 18030 (54936).
struct IconvPieces::Converter {
  UINT cp = 0;
  bool gb18030 = false;
  std::wstring wide;
  std::string buf;
};

IconvPieces::IconvPieces(const char* charset) : conv_(std::make_unique<Converter>()) {
  conv_->cp = charset_codepage(charset);
  conv_->gb18030 = conv_->cp == 54936;
}

IconvPieces::~IconvPieces() = default;

bool IconvPieces::ok() const { return conv_->cp != 0 && IsValidCodePage(conv_->cp); }

bool IconvPieces::next(std::string_view in, bool last, std::string_view& out, size_t& used) {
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
    if (conv_->gb18030 && i + 1 < n && in[i + 1] >= 0x30 && in[i + 1] <= 0x39) len = 4;
    if (i + len > n) break;
    i += len;
  }
  if (i < n && last) return false;
  conv_->buf.clear();
  if (!codepage_to_utf8(in.substr(0, i), conv_->cp, conv_->wide, conv_->buf)) return false;
  out = conv_->buf;
  used = i;
  return true;
}
#else
namespace {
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
}  // namespace

struct IconvPieces::Converter {
  iconv_t cd;
  std::string buf;
};

IconvPieces::IconvPieces(const char* charset) : conv_(std::make_unique<Converter>()) {
  conv_->cd = iconv_open("UTF-8", charset);
}

IconvPieces::~IconvPieces() {
  if (ok()) iconv_close(conv_->cd);
}

bool IconvPieces::ok() const { return conv_->cd != reinterpret_cast<iconv_t>(-1); }

bool IconvPieces::next(std::string_view in, bool last, std::string_view& out, size_t& used) {
  std::string& buf = conv_->buf;
  // Two bytes of GBK become at most three of UTF-8, four of GB 18030 at most four.
  if (buf.size() < in.size() * 2 + 16) buf.resize(in.size() * 2 + 16);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = buf.data();
  size_t dst_left = buf.size();
  size_t r = iconv(conv_->cd, &src, &src_left, &dst, &dst_left);
  const bool cut_char = r == static_cast<size_t>(-1) && errno == EINVAL;
  if (r == static_cast<size_t>(-1) && !cut_char) return false;
  if (cut_char && last) return false;
  out = std::string_view(buf.data(), static_cast<size_t>(dst - buf.data()));
  used = in.size() - src_left;
  return true;
}
#endif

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

std::string decode_legacy_text(std::string_view bytes, bool gbk_failed) {
  if (!gbk_failed)
    if (auto s = decode_iconv(bytes, "GBK")) return std::move(*s);
  if (auto s = decode_iconv(bytes, "GB18030")) return std::move(*s);
  if (auto s = decode_utf16(bytes)) return std::move(*s);
  return decode_latin1(bytes);
}

bool Utf8Pieces::next(std::string_view in, bool last, std::string_view& out, size_t& used) {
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

std::optional<std::string> gb18030_text(std::string_view bytes) { return run_iconv(bytes, "GB18030", /*lenient=*/false); }

}  // namespace rd_io::detail
