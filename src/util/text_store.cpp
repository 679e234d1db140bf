#include "util/text_store.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace text_store {

namespace {

struct EmptyRecord {
  Rec rec{0, 0};
  char nul = 0;
};
const EmptyRecord EMPTY;

std::atomic<uint32_t> next_id{1};
thread_local Store* tl_current = nullptr;

// Arena blocks double from 4 KiB up to this size: few blocks for a big journal, little waste
// for a small one.
constexpr size_t MAX_BLOCK = size_t{1} << 20;

}  // namespace

const Rec* empty_rec() { return &EMPTY.rec; }

const View& OptText::value() const {
  if (!has_value()) throw std::bad_optional_access();
  return v_;
}

Text& Text::operator=(std::string_view s) {
  r_ = current().intern(s);
  return *this;
}

ArenaText& ArenaText::operator=(std::string_view s) {
  r_ = current().append(s);
  return *this;
}

OptText& OptText::operator=(std::string_view s) {
  v_ = View(s.empty() ? empty_rec() : current().intern(s));
  return *this;
}

Store::Store() : id_(next_id.fetch_add(1, std::memory_order_relaxed)) {
  // Ids wrap only after four billion stores; 0 stays the never-freed store's.
  if (id_ == 0) id_ = next_id.fetch_add(1, std::memory_order_relaxed);
}
Store::Store(Global) : id_(0) {}
Store::~Store() = default;

Rec* Store::alloc(std::string_view s) {
  if (s.size() > std::numeric_limits<uint32_t>::max() - sizeof(Rec) - 8)
    throw std::length_error("text_store: text too long");
  // Records are 4-aligned: a header of two uint32, the bytes, a NUL, padding.
  const size_t need = (sizeof(Rec) + s.size() + 1 + 3) & ~size_t{3};
  if (need > left_) {
    size_t size = std::max(next_block_, need);
    blocks_.push_back(std::make_unique<char[]>(size));
    cur_ = blocks_.back().get();
    left_ = size;
    arena_bytes_ += size;
    next_block_ = std::min(next_block_ * 2, MAX_BLOCK);
  }
  Rec* r = reinterpret_cast<Rec*>(cur_);
  r->len = static_cast<uint32_t>(s.size());
  r->owner = id_;
  char* d = reinterpret_cast<char*>(r + 1);
  if (!s.empty()) std::memcpy(d, s.data(), s.size());
  d[s.size()] = '\0';
  cur_ += need;
  left_ -= need;
  return r;
}

const Rec* Store::intern(std::string_view s) {
  if (s.empty()) return nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = interned_.find(s);
  if (it != interned_.end()) return *it;
  const Rec* r = alloc(s);
  interned_.insert(r);
  return r;
}

const Rec* Store::append(std::string_view s) {
  if (s.empty()) return nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  return alloc(s);
}

size_t Store::arena_bytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return arena_bytes_;
}

size_t Store::interned() const {
  std::lock_guard<std::mutex> lock(mu_);
  return interned_.size();
}

Store& global() {
  // Never destroyed: records built during static destruction must stay readable.
  static Store* g = new Store(Store::Global{});
  return *g;
}

Store& current() { return tl_current ? *tl_current : global(); }

Scope::Scope(Store& s) : prev_(tl_current) { tl_current = &s; }
Scope::~Scope() { tl_current = prev_; }

}  // namespace text_store
