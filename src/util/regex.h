// Thin wrapper over PCRE2 on UTF-8 text. Every pattern is compiled with UTF and UCP, so "\s"
// matches U+3000 and U+00A0, "\d" matches full-width digits, "\b" is a Unicode word boundary and
// ".{0,4}" counts characters. Patterns are compiled once, at construction; keep constant patterns
// in function-local statics or namespace-scope constants.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace regex {

enum Flags : unsigned {
  NONE = 0,
  CASELESS = 1u << 0,
  MULTILINE = 1u << 1,
  DOTALL = 1u << 2,
};

// One match: the whole matched text and every capture group (empty when a group did not take part).
struct Match {
  size_t start = 0;  // byte offsets into the searched text
  size_t end = 0;
  std::vector<std::string> groups;  // groups[0] is the whole match
  std::vector<bool> matched;        // whether each group took part
  const std::string& text() const { return groups[0]; }
  std::string group(size_t i) const { return i < groups.size() ? groups[i] : std::string(); }
};

class Regex {
 public:
  // Throws std::invalid_argument with PCRE2's message when the pattern does not compile.
  explicit Regex(std::string_view pattern, unsigned flags = NONE);
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  // Searches anywhere in the text (from byte offset `from`).
  bool search(std::string_view subject, size_t from = 0) const;
  std::optional<Match> find(std::string_view subject, size_t from = 0) const;
  // Every non-overlapping match, left to right.
  std::vector<Match> find_all(std::string_view subject) const;
  // Matches only when the whole text matches.
  bool full_match(std::string_view subject) const;
  // Replaces every match with `repl` taken literally.
  std::string replace_all(std::string_view subject, std::string_view repl) const;

  const std::string& pattern() const { return pattern_; }

 struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::string pattern_;
};

// Searches once with a pattern compiled on the spot; for user-given patterns, not for constants.
// Returns false (never throws) when the pattern does not compile.
bool search_once(std::string_view pattern, std::string_view subject, unsigned flags = NONE);

}  // namespace regex
