// File names as UTF-8 text. The program keeps every path as UTF-8 in a std::string; on Windows a
// std::filesystem::path built from a narrow string is read in the ANSI code page (MinGW's library
// even byte by byte), so a Chinese name would become a different file. These two go through
// char8_t there, and are the plain conversions elsewhere, where a name is bytes the way it is.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace text {

inline std::filesystem::path to_path(std::string_view utf8) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
#else
  return std::filesystem::path(utf8);
#endif
}

inline std::string path_str(const std::filesystem::path& p) {
#ifdef _WIN32
  const std::u8string s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
#else
  return p.string();
#endif
}

// The same with '/' between the parts on every system, as links and zip entries want them.
inline std::string generic_path_str(const std::filesystem::path& p) {
#ifdef _WIN32
  const std::u8string s = p.generic_u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
#else
  return p.generic_string();
#endif
}

}  // namespace text
