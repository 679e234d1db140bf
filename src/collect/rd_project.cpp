#include "collect/rd_project.h"

#include <cctype>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <unordered_map>

#include "ingest/rd_erp.h"
#include "util/text.h"

namespace rd_project {

namespace {

// Punctuation that registers, vouchers and summaries write around the same project name.
constexpr char32_t NORM_DROP[] = {U'-', U'_', U'（', U'）', U'(', U')', U'【', U'】',
                                  U'[', U']', U'"', U'“', U'”'};
constexpr const char* NORM_TAILS[] = {"项目", "课题"};

constexpr const char* PLACEHOLDER_NAME = "未命名研发项目（待补录）";
// The name of a project known from vouchers by its number only.
constexpr const char* CODE_ONLY_NAME = "待补录";
constexpr const char* SRC_PLACEHOLDER = "软件自动生成";
constexpr const char* SRC_VOUCHER = "凭证项目列";

constexpr const char* BY_HINT = "凭证项目辅助核算列";
constexpr const char* BY_NEW_HINT = "凭证项目列（台账中无此项目）";
constexpr const char* BY_SINGLE = "全公司仅一个在研项目";

// Shortest normalised name / code that may be looked for inside a summary: shorter ones
// ("AI", "P1") occur by accident far too often.
constexpr size_t MIN_NAME_IN_SUMMARY = 3;
constexpr size_t MIN_CODE_IN_SUMMARY = 4;

// The code point at byte i and its byte length; a stray byte stands for itself (length 1), so
// odd input passes through unchanged.
std::pair<char32_t, size_t> _cp_at(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (n == 1 || i + n > s.size()) return {c, 1};
  char32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return {c, 1};
    cp = (cp << 6) | (t & 0x3F);
  }
  return {cp, n};
}

std::string _two_digits(size_t n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02zu", n);
  return buf;
}

// Map that keeps the place of a key's first insertion; a later insert of an equal key only
// replaces the value.
template <class K, class V, class Index = std::map<K, size_t>>
class OrderedMap {
 public:
  void put(const K& k, V v) {
    auto [it, fresh] = pos_.emplace(k, items_.size());
    if (fresh)
      items_.emplace_back(k, std::move(v));
    else
      items_[it->second].second = std::move(v);
  }
  const V* get(const K& k) const {
    auto it = pos_.find(k);
    return it == pos_.end() ? nullptr : &items_[it->second].second;
  }
  // Position of the key in insertion order.
  size_t slot(const K& k) const { return pos_.at(k); }
  const std::vector<std::pair<K, V>>& items() const { return items_; }

 private:
  std::vector<std::pair<K, V>> items_;
  Index pos_;
};

// A normalised text's project (position in the assignment's store) and its length in characters,
// kept so the summary walk does not count it again for every entry.
struct Ref {
  size_t project;
  size_t chars;
};
using TextIndex = OrderedMap<std::string, Ref, std::unordered_map<std::string, size_t>>;

void _index(TextIndex& index, std::string norm, size_t project) {
  const size_t chars = text::count(norm);
  index.put(std::move(norm), Ref{project, chars});
}

}  // namespace

ProjectKey Project::key() const { return ProjectKey{code.empty() ? name : code, captype}; }

bool in_scope(const Project& project) { return project.captype != CAPITALISED || project.done == "已结束"; }

std::string Project::label() const {
  std::string s;
  if (!code.empty()) s = code + " ";
  return s + name + "（" + rd_classify::expense_name(captype) + "）";
}

const EntryList* find(const Grouped& groups, const std::optional<ProjectKey>& key) {
  for (const auto& [k, list] : groups)
    if (k == key) return &list;
  return nullptr;
}

EntryList* find(Grouped& groups, const std::optional<ProjectKey>& key) {
  for (auto& [k, list] : groups)
    if (k == key) return &list;
  return nullptr;
}

std::string detail::norm(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // Walk code points in place: this runs for every summary of the journal.
  for (size_t i = 0; i < value.size();) {
    auto [cp, n] = _cp_at(value, i);
    bool drop = text::is_space(cp) ||
                std::find(std::begin(NORM_DROP), std::end(NORM_DROP), cp) != std::end(NORM_DROP);
    if (!drop) out.append(value.substr(i, n));
    i += n;
  }
  for (const char* tail : NORM_TAILS) {
    if (text::ends_with(out, tail)) {
      out.resize(out.size() - std::string_view(tail).size());
      break;
    }
  }
  return out;
}

bool detail::looks_like_code(std::string_view s) {
  if (s.size() < 2 || s.size() > 24) return false;
  bool digit = false;
  for (unsigned char c : s) {
    if (c >= '0' && c <= '9') digit = true;
    else if (!std::isalpha(c) && c != '-' && c != '_' && c != '.' && c != '/') return false;
  }
  return digit;
}

std::vector<Project> build_projects(const std::vector<rd_erp::ProjectRegisterRow>& rows,
                                    const std::string& year) {
  std::vector<Project> out;
  out.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    Project p;
    p.code = text::trim(row.code);
    if (p.code.empty()) {
      std::string y = row.begin.empty() ? year : text::cut(row.begin, 4);
      p.code = "P" + y + "-" + _two_digits(i + 1);
    }
    p.name = row.name;
    p.done = row.done;
    p.captype = row.captype;
    p.begin = row.begin;
    p.end = row.end;
    p.src = row.src;
    p.auto_ = false;
    out.push_back(std::move(p));
  }
  return out;
}

Project fallback_project(const std::string& year, ExpenseType captype) {
  Project p;
  p.code = "P" + year + "-01";
  p.name = PLACEHOLDER_NAME;
  p.captype = captype;
  p.src = SRC_PLACEHOLDER;
  p.auto_ = true;
  return p;
}

Assignment assign(const EntryList& entries, const std::vector<Project>& projects, const std::string& year) {
  // Every project ever seen lives in `store`; the indexes refer to it by position.
  std::deque<Project> store(projects.begin(), projects.end());
  TextIndex by_code, by_name;
  OrderedMap<ProjectKey, size_t> pool;
  for (size_t i = 0; i < store.size(); ++i) {
    const Project& p = store[i];
    if (!p.code.empty()) _index(by_code, detail::norm(p.code), i);
    _index(by_name, detail::norm(p.name), i);
    pool.put(p.key(), i);
  }
  // Pool position of every stored project's key: which ledger it writes to.
  std::vector<size_t> slot_of;
  for (const Project& p : store) slot_of.push_back(pool.slot(p.key()));

  std::optional<size_t> single;
  if (projects.size() == 1) single = 0;

  // Generated codes number on from the "P" codes already in the pool.
  size_t p_codes = 0;
  for (const auto& [k, idx] : pool.items())
    if (text::starts_with(store[idx].code, "P")) ++p_codes;

  auto add_to_pool = [&](Project p) {
    ProjectKey k = p.key();
    if (const size_t* have = pool.get(k)) return *have;
    store.push_back(std::move(p));
    const size_t idx = store.size() - 1;
    pool.put(k, idx);
    slot_of.push_back(pool.slot(k));
    if (text::starts_with(store[idx].code, "P")) ++p_codes;
    return idx;
  };
  // The other-captype ledger of a stored project, by (project, captype).
  std::map<std::pair<size_t, ExpenseType>, size_t> copies;

  Assignment out;
  std::vector<bool> used;
  bool any = false;
  // Journals repeat a handful of project hints on every line: each is normalised once.
  std::unordered_map<std::string_view, std::string> norm_hint;
  // Each ledger's key is kept once and then shared, as is the last wording of `project_by`.
  std::vector<rd_classify::KeyRef> key_of;
  std::string last_by;
  text_store::OptText last_by_text;
  for (VoucherEntry* e : entries) {
    const ExpenseType captype = e->captype;
    auto [known, fresh] = norm_hint.try_emplace(e->project_hint());
    if (fresh) known->second = detail::norm(e->project_hint());
    const std::string& hint = known->second;
    std::optional<size_t> found;
    std::string by;

    if (!hint.empty()) {
      const Ref* hit = by_code.get(hint);
      if (!hit) hit = by_name.get(hint);
      if (hit) {
        found = hit->project;
        by = BY_HINT;
      } else {
        Project p;
        const std::string written = text::trim(e->project_hint());
        // A hint written like a project number is that number; its name waits for the register.
        if (detail::looks_like_code(written)) {
          p.code = written;
          p.name = CODE_ONLY_NAME;
        } else {
          p.code = "P" + year + "-" + _two_digits(p_codes + 1);
          p.name = written;
        }
        p.captype = captype;
        p.src = SRC_VOUCHER;
        p.auto_ = true;
        found = add_to_pool(std::move(p));
        _index(by_name, hint, *found);
        by = BY_NEW_HINT;
      }
    }

    if (!found) {
      const std::string s = detail::norm(e->summary);
      for (const auto& [name, ref] : by_name.items()) {
        if (ref.chars >= MIN_NAME_IN_SUMMARY && s.find(name) != std::string::npos) {
          found = ref.project;
          by = "摘要含项目名「" + store[ref.project].name + "」";
          break;
        }
      }
      if (!found) {
        for (const auto& [code, ref] : by_code.items()) {
          if (ref.chars >= MIN_CODE_IN_SUMMARY && s.find(code) != std::string::npos) {
            found = ref.project;
            by = "摘要含项目编号「" + store[ref.project].code + "」";
            break;
          }
        }
      }
    }

    if (!found && single) {
      found = single;
      by = BY_SINGLE;
    }

    if (!found) {
      e->project_key = std::nullopt;
      e->project_by = "";
      ++out.unassigned;
      continue;
    }

    size_t ledger = *found;
    if (store[ledger].captype != captype) {
      // Expensed and capitalised spending of one project are kept in separate ledgers.
      auto [it, fresh] = copies.try_emplace({ledger, captype}, 0);
      if (fresh) {
        Project copy = store[ledger];
        copy.captype = captype;
        it->second = add_to_pool(std::move(copy));
      }
      ledger = it->second;
    }
    if (key_of.size() <= ledger) key_of.resize(ledger + 1);
    if (!key_of[ledger]) key_of[ledger] = store[ledger].key();
    e->project_key = key_of[ledger];
    if (!last_by_text || by != last_by) {
      last_by_text = by;
      last_by = std::move(by);
    }
    e->project_by = last_by_text;
    const size_t slot = slot_of[ledger];
    if (used.size() <= slot) used.resize(slot + 1, false);
    used[slot] = true;
    any = true;
  }

  for (size_t slot = 0; slot < pool.items().size(); ++slot)
    if (!any || (slot < used.size() && used[slot])) out.projects.push_back(store[pool.items()[slot].second]);
  return out;
}

namespace {

// Ledger order: by date, then voucher number, equal ones keeping their order. A ledger of many
// thousand lines is sorted on copies of the two texts laid side by side, since comparing through
// the entries would reach into scattered records at every step. Zero-padded bytes, then the
// length, order exactly as the texts themselves; longer texts take the plain comparison.
struct LedgerKey {
  static constexpr size_t N = 16;
  std::array<char, N> date{}, vno{};
  uint8_t date_len = 0, vno_len = 0;
  VoucherEntry* e = nullptr;
};

int _compare_padded(const std::array<char, LedgerKey::N>& a, uint8_t a_len, const std::array<char, LedgerKey::N>& b,
                    uint8_t b_len) {
  if (int c = std::memcmp(a.data(), b.data(), LedgerKey::N)) return c;
  return static_cast<int>(a_len) - static_cast<int>(b_len);
}

void _sort_ledger_order(EntryList& list) {
  auto by_texts = [](const VoucherEntry* a, const VoucherEntry* b) {
    if (a->date != b->date) return a->date < b->date;
    return a->vno < b->vno;
  };
  const bool short_texts = std::all_of(list.begin(), list.end(), [](const VoucherEntry* e) {
    return e->date.size() <= LedgerKey::N && e->vno.size() <= LedgerKey::N;
  });
  if (!short_texts) {
    std::stable_sort(list.begin(), list.end(), by_texts);
    return;
  }
  std::vector<LedgerKey> keys(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    LedgerKey& k = keys[i];
    k.e = list[i];
    std::memcpy(k.date.data(), k.e->date.data(), k.e->date.size());
    std::memcpy(k.vno.data(), k.e->vno.data(), k.e->vno.size());
    k.date_len = static_cast<uint8_t>(k.e->date.size());
    k.vno_len = static_cast<uint8_t>(k.e->vno.size());
  }
  std::stable_sort(keys.begin(), keys.end(), [](const LedgerKey& a, const LedgerKey& b) {
    if (int c = _compare_padded(a.date, a.date_len, b.date, b.date_len)) return c < 0;
    return _compare_padded(a.vno, a.vno_len, b.vno, b.vno_len) < 0;
  });
  for (size_t i = 0; i < keys.size(); ++i) list[i] = keys[i].e;
}

}  // namespace

Grouped group_by_project(const EntryList& entries) {
  Grouped out;
  std::map<ProjectKey, size_t> pos;
  std::optional<size_t> null_pos;
  for (VoucherEntry* e : entries) {
    size_t at;
    if (e->project_key) {
      auto it = pos.find(*e->project_key);
      if (it == pos.end()) {
        it = pos.emplace(*e->project_key, out.size()).first;
        out.emplace_back(*e->project_key, EntryList{});
      }
      at = it->second;
    } else {
      if (!null_pos) {
        null_pos = out.size();
        out.emplace_back(std::nullopt, EntryList{});
      }
      at = *null_pos;
    }
    out[at].second.push_back(e);
  }
  for (auto& [k, list] : out) _sort_ledger_order(list);
  return out;
}

}  // namespace rd_project
