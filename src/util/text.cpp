#include "util/text.h"

#include <cstdint>
#include <cstring>

namespace text {

namespace {
// Decodes one code point at s[i]; advances i. Invalid sequences yield U+FFFD and advance one byte.
char32_t next_cp(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) { ++i; return c; }
  int len = 0;
  char32_t cp = 0;
  if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
  else { ++i; return 0xFFFD; }
  if (i + len > s.size()) { ++i; return 0xFFFD; }
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) { ++i; return 0xFFFD; }
    cp = (cp << 6) | (cc & 0x3F);
  }
  static const char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return 0xFFFD; }
  i += len;
  return cp;
}
}  // namespace

size_t count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) { next_cp(s, i); ++n; }
  return n;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(next_cp(s, i));
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) out.push_back(static_cast<char>(cp));
  else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) append_utf8(out, cp);
  return out;
}

// Checked in place rather than through next_cp: readers run it over whole files, which are
// mostly runs of ASCII.
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* e = p + s.size();
  auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  while (p < e) {
    // Runs of ASCII, eight bytes at a time.
    while (e - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p >= e) break;
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
    } else if (c < 0xC2) {
      return false;
    } else if (c < 0xE0) {
      if (e - p < 2 || !cont(p[1])) return false;
      p += 2;
    } else if (c < 0xF0) {
      if (e - p < 3 || !cont(p[1]) || !cont(p[2])) return false;
      if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0)) return false;
      p += 3;
    } else if (c < 0xF5) {
      if (e - p < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3])) return false;
      if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90)) return false;
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

std::string cut(std::string_view s, size_t n) {
  size_t i = 0, k = 0;
  while (i < s.size() && k < n) { next_cp(s, i); ++k; }
  return std::string(s.substr(0, i));
}

std::string pad(std::string_view s, size_t n) {
  std::string out(s);
  size_t c = count(s);
  if (c < n) out.append(n - c, ' ');
  return out;
}

std::string rpad(std::string_view s, size_t n) {
  size_t c = count(s);
  std::string out;
  if (c < n) out.append(n - c, ' ');
  out.append(s);
  return out;
}

bool is_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return (cp >= 0x2000 && cp <= 0x200A) || (cp >= 0x1C && cp <= 0x1F);
  }
}

// A sequence only ever takes continuation bytes after its lead byte, so every other byte starts a
// character however broken the text is; that lets trim work from both ends and plain_spaces
// look for the two spaces' byte patterns directly.
std::string_view trim_view(std::string_view s) {
  // Most texts start and end with a byte no white-space character has in that place: ASCII other
  // than blanks and controls, a lead byte of no blank's range, a last byte no blank ends with.
  if (!s.empty()) {
    const auto a = static_cast<unsigned char>(s.front()), z = static_cast<unsigned char>(s.back());
    const bool plain_lead = (a > 0x20 && a < 0x7F) || (a >= 0xC3 && a <= 0xE0) || a >= 0xE4;
    // Or the end is a three-byte sequence whose lead (U+4000 and up: CJK) starts no blank.
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    const bool plain_tail = (z > 0x20 && z < 0x7F) || (z >= 0x8B && z <= 0x9E) || (z >= 0xA1 && z <= 0xA7) ||
                            (z >= 0xAA && z <= 0xAE) || z >= 0xB0 ||
                            (s.size() >= 3 && cont(z) && cont(static_cast<unsigned char>(s[s.size() - 2])) &&
                             static_cast<unsigned char>(s[s.size() - 3]) >= 0xE4);
    if (plain_lead && plain_tail) return s;
  }
  size_t start = 0;
  while (start < s.size()) {
    size_t i = start;
    if (!is_space(next_cp(s, i))) break;
    start = i;
  }
  size_t end = s.size();
  while (end > start) {
    size_t p = end - 1;
    while (p > start && end - p < 4 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
    size_t i = p;
    char32_t cp = next_cp(s, i);
    // Decoding from p stops short of `end` when the last bytes are stray continuation bytes,
    // each a replacement character: not a space.
    if (i != end || !is_space(cp)) break;
    end = p;
  }
  return s.substr(start, end - start);
}

std::string trim(std::string_view s) { return std::string(trim_view(s)); }

bool is_blank(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (!is_space(next_cp(s, i))) return false;
  return true;
}

std::string plain_spaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0) {
      out.push_back(' ');
      i += 2;
    } else if (c == 0xE3 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               static_cast<unsigned char>(s[i + 2]) == 0x80) {
      out.push_back(' ');
      i += 3;
    } else {
      out.push_back(static_cast<char>(c));
      ++i;
    }
  }
  return out;
}

std::string strip_all_spaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t b = i;
    char32_t cp = next_cp(s, i);
    if (!is_space(cp)) out.append(s.substr(b, i - b));
  }
  return out;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t f = s.find(from, pos);
    if (f == std::string_view::npos) break;
    out.append(s.substr(pos, f - pos));
    out.append(to);
    pos = f + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace text
