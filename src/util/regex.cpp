#define PCRE2_CODE_UNIT_WIDTH 8
#include "util/regex.h"

#include <pcre2.h>

#include <stdexcept>

namespace regex {

struct Regex::Impl {
  pcre2_code* code = nullptr;
  bool jit = false;
  ~Impl() {
    if (code) pcre2_code_free(code);
  }
};

namespace {
// Match data is per thread and grows on demand, so one compiled pattern serves any caller.
#ifdef _WIN32
// MinGW-w64's static runtime runs the destructors of thread_local objects at thread exit through
// a list it has already torn down when several threads end at once (a batch's workers): the
// process crashes. The block is therefore left to the process there, one small block per thread.
struct MatchData {
  pcre2_match_data* md = nullptr;
};
#else
struct MatchData {
  pcre2_match_data* md = nullptr;
  ~MatchData() {
    if (md) pcre2_match_data_free(md);
  }
};
#endif
pcre2_match_data* match_data_for(const pcre2_code* code) {
  thread_local MatchData holder;
  thread_local uint32_t capacity = 0;
  uint32_t need = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &need);
  need += 1;
  if (!holder.md || capacity < need) {
    if (holder.md) pcre2_match_data_free(holder.md);
    capacity = need < 16 ? 16 : need;
    holder.md = pcre2_match_data_create(capacity, nullptr);
  }
  return holder.md;
}

int run(const Regex::Impl& impl, std::string_view subject, size_t from, pcre2_match_data* md) {
  if (from > subject.size()) return PCRE2_ERROR_NOMATCH;
  // Input text is not trusted to be valid UTF-8; invalid bytes simply never match.
  uint32_t opts = 0;
  return pcre2_match(impl.code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, opts, md,
                     nullptr);
}
}  // namespace

Regex::Regex(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()), pattern_(pattern) {
  uint32_t opts = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (flags & CASELESS) opts |= PCRE2_CASELESS;
  if (flags & MULTILINE) opts |= PCRE2_MULTILINE;
  if (flags & DOTALL) opts |= PCRE2_DOTALL;
  int err = 0;
  PCRE2_SIZE off = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), opts, &err, &off, nullptr);
  if (!impl_->code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    throw std::invalid_argument("bad pattern \"" + std::string(pattern) + "\": " + reinterpret_cast<char*>(buf));
  }
  impl_->jit = pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE) == 0;
}

Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

bool Regex::search(std::string_view subject, size_t from) const {
  pcre2_match_data* md = match_data_for(impl_->code);
  return run(*impl_, subject, from, md) >= 0;
}

std::optional<Match> Regex::find(std::string_view subject, size_t from) const {
  pcre2_match_data* md = match_data_for(impl_->code);
  int rc = run(*impl_, subject, from, md);
  if (rc < 0) return std::nullopt;
  uint32_t ncap = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &ncap);
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  Match m;
  m.start = ov[0];
  m.end = ov[1];
  for (uint32_t i = 0; i <= ncap; ++i) {
    if (static_cast<int>(i) < rc && ov[2 * i] != PCRE2_UNSET) {
      m.groups.emplace_back(subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
      m.matched.push_back(true);
    } else {
      m.groups.emplace_back();
      m.matched.push_back(false);
    }
  }
  return m;
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  size_t pos = 0;
  while (pos <= subject.size()) {
    auto m = find(subject, pos);
    if (!m) break;
    size_t next = m->end;
    if (m->end == m->start) {
      // Empty match: step over one whole character.
      next = m->end + 1;
      while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) ++next;
    }
    out.push_back(std::move(*m));
    pos = next;
  }
  return out;
}

bool Regex::full_match(std::string_view subject) const {
  auto m = find(subject, 0);
  if (!m) return false;
  if (m->start == 0 && m->end == subject.size()) return true;
  // A shorter leftmost match does not rule out a full one: anchor and retry.
  pcre2_match_data* md = match_data_for(impl_->code);
  int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                       PCRE2_ANCHORED | PCRE2_ENDANCHORED, md, nullptr);
  return rc >= 0;
}

std::string Regex::replace_all(std::string_view subject, std::string_view repl) const {
  std::string out;
  size_t pos = 0;
  for (const Match& m : find_all(subject)) {
    out.append(subject.substr(pos, m.start - pos));
    out.append(repl);
    pos = m.end;
  }
  out.append(subject.substr(pos));
  return out;
}

bool search_once(std::string_view pattern, std::string_view subject, unsigned flags) {
  try {
    Regex re(pattern, flags);
    return re.search(subject);
  } catch (...) {
    return false;
  }
}

}  // namespace regex
