// UTF-8 text helpers. Every length, pad and cut counts characters (code points), never bytes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// Number of code points; an invalid byte counts as one character.
size_t count(std::string_view s);

// Decode into code points; invalid bytes become U+FFFD.
std::u32string decode(std::string_view s);
// Encode one code point / a sequence of code points as UTF-8.
void append_utf8(std::string& out, char32_t cp);
std::string encode(std::u32string_view s);

// True when the whole string is valid UTF-8 (no overlongs, no surrogates).
bool valid_utf8(std::string_view s);

// First n characters (all of s when shorter).
std::string cut(std::string_view s, size_t n);
// Left-aligned, blanks appended up to n characters; never cut.
std::string pad(std::string_view s, size_t n);
// Right-aligned, blanks prepended up to n characters; never cut.
std::string rpad(std::string_view s, size_t n);

// Unicode White_Space property (includes U+3000, U+00A0, U+2000..U+200A, line breaks).
bool is_space(char32_t cp);
// Remove leading and trailing Unicode whitespace.
std::string trim(std::string_view s);
// The same, as a view into `s` (no copy).
std::string_view trim_view(std::string_view s);
// True when trim(s) would be empty, without building it.
bool is_blank(std::string_view s);
// Replace U+3000 and U+00A0 by an ordinary blank.
std::string plain_spaces(std::string_view s);
// Remove every Unicode whitespace character.
std::string strip_all_spaces(std::string_view s);

std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
bool starts_with(std::string_view s, std::string_view p);
bool ends_with(std::string_view s, std::string_view p);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
// ASCII lower case (other bytes untouched).
std::string ascii_lower(std::string_view s);

}  // namespace text
