// Texts kept once for many records: repeated labels are interned (the same text gives the same
// record), one-off texts are appended to an arena; both live as long as their Store. A handle is
// one pointer to its record, so it reads without knowing its store. Writing picks a store from
// context: the one a Scope named on this thread, else the process-wide store (never freed, for
// records built outside any owner, as tests do).
#pragma once
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace text_store {

// A stored text: its length, the id of the store holding it (0: never freed), the bytes, a NUL.
struct Rec {
  uint32_t len;
  uint32_t owner;
  const char* data() const { return reinterpret_cast<const char*>(this + 1); }
  std::string_view view() const { return {data(), len}; }
};

// The record of "" that needs no store (an optional text holding "" points here).
const Rec* empty_rec();

// Read side of every handle: the text of a record, "" for none.
class View {
 public:
  constexpr View() = default;
  explicit constexpr View(const Rec* r) : r_(r) {}

  std::string_view sv() const { return r_ ? r_->view() : std::string_view(); }
  operator std::string_view() const { return sv(); }
  operator std::string() const { return std::string(sv()); }
  std::string str() const { return std::string(sv()); }
  const char* c_str() const { return r_ ? r_->data() : ""; }
  const char* data() const { return c_str(); }
  size_t size() const { return r_ ? r_->len : 0; }
  size_t length() const { return size(); }
  bool empty() const { return size() == 0; }
  const char* begin() const { return data(); }
  const char* end() const { return data() + size(); }
  char operator[](size_t i) const { return data()[i]; }
  char front() const { return data()[0]; }
  char back() const { return data()[size() - 1]; }
  std::string_view substr(size_t pos = 0, size_t n = std::string_view::npos) const { return sv().substr(pos, n); }
  size_t find(std::string_view s, size_t pos = 0) const { return sv().find(s, pos); }
  size_t find(char c, size_t pos = 0) const { return sv().find(c, pos); }
  size_t rfind(std::string_view s, size_t pos = std::string_view::npos) const { return sv().rfind(s, pos); }
  size_t rfind(char c, size_t pos = std::string_view::npos) const { return sv().rfind(c, pos); }
  bool starts_with(std::string_view s) const { return sv().starts_with(s); }
  bool ends_with(std::string_view s) const { return sv().ends_with(s); }
  int compare(std::string_view s) const { return sv().compare(s); }
  const Rec* rec() const { return r_; }

  friend bool operator==(const View& a, const View& b) { return a.sv() == b.sv(); }
  friend bool operator==(const View& a, std::string_view b) { return a.sv() == b; }
  friend bool operator==(const View& a, const char* b) { return a.sv() == b; }
  friend bool operator==(const View& a, const std::string& b) { return a.sv() == b; }
  friend std::strong_ordering operator<=>(const View& a, const View& b) { return a.sv() <=> b.sv(); }
  friend std::strong_ordering operator<=>(const View& a, std::string_view b) { return a.sv() <=> b; }
  friend std::strong_ordering operator<=>(const View& a, const char* b) { return a.sv() <=> std::string_view(b); }
  friend std::strong_ordering operator<=>(const View& a, const std::string& b) { return a.sv() <=> std::string_view(b); }
  friend std::string operator+(const View& a, std::string_view b) { return std::string(a.sv()).append(b); }
  friend std::string operator+(std::string a, const View& b) { return std::move(a.append(b.sv())); }
  friend std::string operator+(const char* a, const View& b) { return std::string(a).append(b.sv()); }
  friend std::ostream& operator<<(std::ostream& os, const View& v) { return os << v.sv(); }

 protected:
  const Rec* r_ = nullptr;
};

// A repeated text (label, code, name): assigning interns it in the current store.
class Text : public View {
 public:
  using View::View;
  Text() = default;
  Text& operator=(std::string_view s);
  Text& operator=(const char* s) { return *this = std::string_view(s); }
  Text& operator=(const std::string& s) { return *this = std::string_view(s); }
};

// A one-off text (a summary): assigning appends it to the current store's arena.
class ArenaText : public View {
 public:
  using View::View;
  ArenaText() = default;
  ArenaText& operator=(std::string_view s);
  ArenaText& operator=(const char* s) { return *this = std::string_view(s); }
  ArenaText& operator=(const std::string& s) { return *this = std::string_view(s); }
};

// An interned text or none, read as std::optional<std::string> reads.
class OptText {
 public:
  constexpr OptText() = default;
  constexpr OptText(std::nullopt_t) {}
  // nullptr: none; otherwise the record (empty_rec() for "").
  explicit constexpr OptText(const Rec* r) : v_(r) {}

  bool has_value() const { return v_.rec() != nullptr; }
  explicit operator bool() const { return has_value(); }
  const View& operator*() const { return v_; }
  const View* operator->() const { return &v_; }
  const View& value() const;
  std::string value_or(std::string_view d) const { return has_value() ? v_.str() : std::string(d); }
  std::optional<std::string> opt() const { return has_value() ? std::optional<std::string>(v_.str()) : std::nullopt; }
  const Rec* rec() const { return v_.rec(); }

  OptText& operator=(std::nullopt_t) {
    v_ = View();
    return *this;
  }
  void reset() { v_ = View(); }
  OptText& operator=(std::string_view s);
  OptText& operator=(const char* s) { return *this = std::string_view(s); }
  OptText& operator=(const std::string& s) { return *this = std::string_view(s); }
  OptText& operator=(const std::optional<std::string>& s) { return s ? (*this = std::string_view(*s)) : (*this = std::nullopt); }
  OptText& operator=(const std::optional<std::string_view>& s) { return s ? (*this = *s) : (*this = std::nullopt); }

  friend bool operator==(const OptText& a, std::nullopt_t) { return !a.has_value(); }
  friend bool operator==(const OptText& a, const OptText& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || a.v_ == b.v_);
  }
  friend bool operator==(const OptText& a, std::string_view b) { return a.has_value() && a.v_ == b; }
  friend bool operator==(const OptText& a, const char* b) { return a.has_value() && a.v_ == b; }
  friend bool operator==(const OptText& a, const std::string& b) { return a.has_value() && a.v_ == b; }
  friend bool operator==(const OptText& a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!b || a.v_ == *b);
  }
  friend std::ostream& operator<<(std::ostream& os, const OptText& t) {
    return t ? os << t.v_ : os << "(nullopt)";
  }

 private:
  View v_;
};

// A fixed group of texts (and one small number) kept once per store, so that a record can refer
// to several rarely differing texts through one pointer. Members are records of the same store
// (or never-freed ones), so equal pointers mean equal texts.
template <size_t N>
struct Tuple {
  std::array<const Rec*, N> r{};
  uint32_t extra = 0;
  bool operator==(const Tuple&) const = default;
};
template <size_t N>
struct TupleHash {
  size_t operator()(const Tuple<N>& t) const noexcept {
    size_t h = t.extra;
    for (const Rec* r : t.r) h = h * 0x9e3779b97f4a7c15ULL ^ (reinterpret_cast<uintptr_t>(r) >> 3);
    return h;
  }
};

class Store {
 public:
  Store();
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  uint32_t id() const { return id_; }
  // The record of `s`, the same one for equal texts; "" gives nullptr.
  const Rec* intern(std::string_view s);
  // A new record of `s` in the arena; "" gives nullptr.
  const Rec* append(std::string_view s);
  // `r` when it is this store's or never freed, else an interned copy here.
  const Rec* adopt(const Rec* r) { return !r || r->owner == 0 || r->owner == id_ ? r : intern(r->view()); }
  // As adopt, but a copy goes to the arena.
  const Rec* adopt_unique(const Rec* r) { return !r || r->owner == 0 || r->owner == id_ ? r : append(r->view()); }
  // The one copy of `v` in this store, at an address stable for the store's life.
  template <class T, class Hash = std::hash<T>>
  const T* keep(const T& v) {
    std::lock_guard<std::mutex> lock(mu_);
    return pool<T, Hash>().keep(v);
  }
  // True when `p` is the copy keep<T, Hash> gave from this store.
  template <class T, class Hash = std::hash<T>>
  bool holds(const T* p) {
    std::lock_guard<std::mutex> lock(mu_);
    return p && pool<T, Hash>().holds(p);
  }
  // A tuple of texts kept here; its members are first made this store's own (interned).
  template <size_t N>
  const Tuple<N>* tuple(std::array<const Rec*, N> parts, uint32_t extra = 0) {
    Tuple<N> t;
    for (size_t i = 0; i < N; ++i)
      t.r[i] = !parts[i] || parts[i] == empty_rec() || parts[i]->owner == id_ ? parts[i] : intern(parts[i]->view());
    t.extra = extra;
    return keep<Tuple<N>, TupleHash<N>>(t);
  }
  // Bytes taken from the heap for records (arena blocks; pools and tables not counted).
  size_t arena_bytes() const;
  // Number of distinct interned texts.
  size_t interned() const;

 private:
  struct PoolBase {
    virtual ~PoolBase() = default;
  };
  template <class T, class Hash>
  struct Pool : PoolBase {
    struct PHash {
      size_t operator()(const T* p) const noexcept { return Hash{}(*p); }
    };
    struct PEq {
      bool operator()(const T* a, const T* b) const { return *a == *b; }
    };
    std::deque<T> items;
    std::unordered_set<const T*, PHash, PEq> index;
    const T* keep(const T& v) {
      auto it = index.find(&v);
      if (it != index.end()) return *it;
      const T* p = &items.emplace_back(v);
      index.insert(p);
      return p;
    }
    bool holds(const T* p) const {
      auto it = index.find(p);
      return it != index.end() && *it == p;
    }
  };
  template <class T, class Hash>
  static const void* tag() {
    static const char t = 0;
    return &t;
  }
  template <class T, class Hash>
  Pool<T, Hash>& pool() {
    const void* t = tag<T, Hash>();
    for (auto& [k, p] : pools_)
      if (k == t) return static_cast<Pool<T, Hash>&>(*p);
    pools_.emplace_back(t, std::make_unique<Pool<T, Hash>>());
    return static_cast<Pool<T, Hash>&>(*pools_.back().second);
  }
  Rec* alloc(std::string_view s);  // caller holds mu_

  struct SvHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    size_t operator()(const Rec* r) const noexcept { return (*this)(r->view()); }
  };
  struct SvEq {
    using is_transparent = void;
    static std::string_view v(std::string_view s) { return s; }
    static std::string_view v(const Rec* r) { return r->view(); }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return v(a) == v(b);
    }
  };

  friend Store& global();
  struct Global {};
  explicit Store(Global);

  uint32_t id_;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cur_ = nullptr;
  size_t left_ = 0;
  size_t next_block_ = 4096;
  size_t arena_bytes_ = 0;
  std::unordered_set<const Rec*, SvHash, SvEq> interned_;
  std::vector<std::pair<const void*, std::unique_ptr<PoolBase>>> pools_;
};

// The process-wide store: thread-safe, never freed; its records have owner 0.
Store& global();
// The store writes go to on this thread: the innermost Scope's, else global().
Store& current();

// Sends this thread's writes to `s` while it lives (scopes nest).
class Scope {
 public:
  explicit Scope(Store& s);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  Store* prev_;
};

}  // namespace text_store
