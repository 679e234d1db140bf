/*
 * Walks the text once, counting bracket depth and skipping the insides of strings, to report
 * excessive nesting or a repeated name in the outermost object. It stops at the first opening that
 * goes too deep, or at an unterminated string.
 */
#include "util/json_text.h"

#include <set>

namespace json_text {

Shape look(std::string_view s, int max_depth) {
  Shape out;
  int depth = 0;
  bool top_is_object = false;
  std::set<std::string> top_keys;
  const size_t n = s.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = s[i];
    if (c == '"') {
      const size_t start = ++i;
      while (i < n && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
      if (i >= n) break;
      if (depth == 1 && top_is_object && out.dup_top_key.empty()) {
        size_t j = i + 1;
        while (j < n && (s[j] == ' ' || s[j] == '\t' || s[j] == '\n' || s[j] == '\r')) ++j;
        // A member name (it is followed by a colon); names with escapes are compared as written.
        if (j < n && s[j] == ':' && !top_keys.insert(std::string(s.substr(start, i - start))).second)
          out.dup_top_key = std::string(s.substr(start, i - start));
      }
    } else if (c == '{' || c == '[') {
      if (depth == 0) top_is_object = c == '{';
      if (++depth > max_depth) {
        out.too_deep = true;
        return out;
      }
    } else if (c == '}' || c == ']') {
      if (depth > 0) --depth;
    }
  }
  return out;
}

}  // namespace json_text
