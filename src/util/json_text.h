// Guards for the JSON files the user keeps beside the books and in the settings folder: a file
// is looked at as bytes before any parser builds a tree of it, so a hostile one cannot exhaust
// the stack.
#pragma once
#include <string>
#include <string_view>

namespace json_text {

// Arrays and objects nested deeper than this are refused; the program's files nest four levels.
inline constexpr int MAX_DEPTH = 200;

// What a look at the bytes found.
struct Shape {
  bool too_deep = false;     // nested deeper than the limit asked for
  std::string dup_top_key;   // the first member name the outermost object holds twice; "" for none
};

// Scans `json` (strings and their escapes skipped) without building anything. Never throws.
Shape look(std::string_view json, int max_depth = MAX_DEPTH);

}  // namespace json_text
