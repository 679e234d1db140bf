#include "collect/rd_classify.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "util/atomic_file.h"
#include "util/json_text.h"
#include "util/regex.h"
#include "util/text.h"
#include "util/text_path.h"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace rd_classify {

const char* expense_name(ExpenseType t) { return t == ExpenseType::Capitalised ? "资本化" : "费用化"; }

ExpenseType expense_of(std::string_view text) {
  return text.find("资本化") != std::string_view::npos ? ExpenseType::Capitalised : ExpenseType::Expensed;
}
namespace {

namespace fs = std::filesystem;

// Summary rules. Ranked by weight (all different), not by position, so that a line naming both
// equipment and depreciation is depreciation.
struct SummaryRule {
  std::string_view cat;
  int weight;
  std::string_view pattern;
  std::string_view basis;
};

constexpr SummaryRule RULES[] = {
    {"entrust_os", 100, "委托境外|境外(机构|单位|公司)?.{0,4}(研发|开发|试验)|海外研发|境外委托",
     "财税〔2018〕64号：委托境外研发按实际发生额80%计入，且不超过境内符合条件研发费用的2/3"},
    {"entrust_cn", 95,
     "委托(研发|开发|研究)|委外(研发|开发)|外协研发|技术开发合同|受托方|委托.{0,6}(机构|院校|大学|研究院|研究所|公司).{0,6}(研发|开发)",
     "填写说明7：委托研发费用，填写委托方实际支付给受托方的金额"},
    {"depr", 90, "折\\s*旧", "填写说明3：用于研发活动的仪器、设备的折旧费"},
    {"amort", 88, "(无形资产|软件|专利权|非专利技术|著作权).{0,6}摊销|摊销.{0,6}(无形资产|软件|专利)",
     "填写说明4：用于研发活动的软件、专利权、非专利技术的摊销费用"},
    {"labor", 85,
     "工\\s*资|薪\\s*金|薪\\s*酬|社\\s*保|社会保险|养老保险|医疗保险|失业保险|工伤保险|生育保险|五\\s*险|住房公积金|公积金|个人所得税|个\\s*税|劳务费|外聘|劳务派遣|人工费|人员费用|奖\\s*金|津\\s*贴|加班费|股权激励",
     "填写说明1：直接从事研发活动人员的工资薪金、五险一金，以及外聘研发人员的劳务费用"},
    {"design", 84, "新产品设计费|新工艺规程|工艺规程制定|临床试验|现场试验|勘探开发.{0,4}试验",
     "填写说明5：新产品设计费、新工艺规程制定费、新药研制的临床试验费、勘探开发技术的现场试验费"},
    {"material", 80,
     "材\\s*料|物\\s*料|领\\s*料|耗\\s*材|燃\\s*料|动\\s*力|水电费|电\\s*费|模\\s*具|工艺装备|样\\s*品|样\\s*机|试\\s*制|中间试验|检验费|检测费|测试费|试验费|(仪器|设备).{0,4}(运行|维护|维修|调整|检验|租赁)|经营租赁",
     "填写说明2：直接消耗的材料燃料动力、模具工艺装备、样品样机、试制产品检验费、仪器设备的运行维护调整检验维修费、经营租赁方式租入的仪器设备租赁费"},
    {"other", 75,
     "技术图书|图书资料|资料费|翻译费|专家咨询|咨询费|高新.{0,2}保险费|检索费|评议费|论证费|鉴定费|评审费|评估费|验收费|知识产权|专利.{0,4}(申请|注册|代理|年费)|商标.{0,2}注册|注册费|代理费|差旅|会议费|职工福利|补充养老|补充医疗",
     "填写说明6：技术图书资料费、翻译费、专家咨询费、高新科技研发保险费，研发成果的检索分析评议论证鉴定评审评估验收费用，知识产权申请注册代理费，差旅费会议费，职工福利费、补充养老保险费、补充医疗保险费"},
};

// Account-name rules, first found wins; foreign entrustment before domestic so that
// "研发支出-委托境外研发" is not taken as domestic.
struct AccountRule {
  std::string_view cat;
  std::string_view pattern;
};

constexpr AccountRule ACC_RULES[] = {
    {"labor", "人员人工|工资薪酬|职工薪酬"},
    {"material", "直接投入|材料费|物料消耗"},
    {"depr", "折旧费"},
    {"amort", "无形资产摊销|摊销费"},
    {"design", "新产品设计费|设计费"},
    {"other", "其他相关费用|其他费用"},
    {"entrust_os", "委托境外"},
    {"entrust_cn", "委托.{0,2}研发|委外研发"},
};

// Cautions on summary-rule hits, first found wins.
struct SuspectRule {
  std::string_view pattern;
  std::string_view message;
};

constexpr SuspectRule SUSPECT[] = {
    {"长期待摊|待摊费用", "「长期待摊费用摊销」不属于无形资产摊销，请确认是否应剔除"},
    {"房屋|建筑物|厂房|办公楼", "房屋建筑物折旧不属于「仪器、设备」折旧，一般不得加计"},
    {"招待|业务招待", "业务招待费不在研发费用加计扣除范围内"},
    {"罚款|滞纳金|赞助", "罚没、滞纳金、赞助支出不得税前扣除"},
    {"管理人员|行政|后勤|保洁|保安", "非直接从事研发活动人员的人工不得加计"},
};

constexpr double CONF_USER = 1.0;
constexpr double CONF_ACCOUNT = 0.98;
constexpr double CONF_SUMMARY = 0.92;
constexpr double CONF_CAUTION = 0.45;
constexpr double LOWCONF_BELOW = 0.7;

constexpr std::string_view RULES_FILE = "rules_user.json";
constexpr std::string_view RULES_FOLDER = "Quorvix";

// Compiles a constant table's patterns once, in table order. "." also matches a line break: a
// summary wrapped in its cell ("支付境外机构\n研发服务费") reads as one text.
template <class Table>
std::vector<regex::Regex> _compile(const Table& table) {
  std::vector<regex::Regex> out;
  for (const auto& row : table) out.emplace_back(row.pattern, regex::DOTALL);
  return out;
}

const std::vector<regex::Regex>& _rule_res() {
  static const std::vector<regex::Regex> res = _compile(RULES);
  return res;
}
const std::vector<regex::Regex>& _acc_res() {
  static const std::vector<regex::Regex> res = _compile(ACC_RULES);
  return res;
}
const std::vector<regex::Regex>& _suspect_res() {
  static const std::vector<regex::Regex> res = _compile(SUSPECT);
  return res;
}

// A fresh unclassified result for every use.
Classification unclassified() {
  Classification c;
  c.reason = "未命中任何归集规则";
  return c;
}

struct Hit {
  const SummaryRule* rule;
  std::string matched;
};

std::string _getenv(const char* name) {
#ifdef _WIN32
  // The wide environment: a Chinese user name is not in every ANSI code page.
  const std::wstring wide(name, name + std::char_traits<char>::length(name));
  const wchar_t* v = _wgetenv(wide.c_str());
  return v ? text::path_str(fs::path(v)) : std::string();
#else
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
#endif
}

// The folder that holds the "Quorvix" folder: APPDATA when set and non-empty, else the user's
// home folder.
std::optional<fs::path> _settings_base() {
  if (auto appdata = _getenv("APPDATA"); !appdata.empty()) return text::to_path(appdata);
#ifdef _WIN32
  std::string home = _getenv("USERPROFILE");
#else
  std::string home = _getenv("HOME");
  if (home.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
#endif
  if (home.empty()) return std::nullopt;
  return text::to_path(home);
}

std::optional<fs::path> _rules_dir() {
  auto base = _settings_base();
  if (!base) return std::nullopt;
  return *base / RULES_FOLDER;
}

// The stored JSON object, kept whole (also members this module ignores) so that a rewrite does
// not lose hand-edited entries.
enum class Store { Missing, Read, Damaged };
struct StoreRead {
  Store state = Store::Missing;
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  std::string why;  // for Damaged
};
// The file as far as it exists: a file that cannot be read, is too large, nests too deeply or is
// not a JSON object is Damaged, and then must not be written over.
StoreRead _read_store(const fs::path& file) {
  StoreRead out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return out;
  // Something else under the file's name (a folder): nothing to read, nothing to set aside.
  if (!fs::is_regular_file(file, ec)) return out;
  out.state = Store::Damaged;
  // A rules file of a real user is a few kilobytes; one of hundreds of megabytes is not one.
  const auto size = fs::file_size(file, ec);
  if (ec) {
    out.why = "无法读取";
    return out;
  }
  if (size > (16u << 20)) {
    out.why = "超过 16 MB";
    return out;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    out.why = "无法读取";
    return out;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    out.why = "无法读取";
    return out;
  }
  if (json_text::look(bytes).too_deep) {
    out.why = "嵌套过深";
    return out;
  }
  auto doc = nlohmann::ordered_json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    out.why = "不是有效的 JSON 对象";
    return out;
  }
  out.state = Store::Read;
  out.doc = std::move(doc);
  return out;
}

// Rules usable by classification: a keyword that may be remembered, a text value naming one of
// the eight keys. Keywords refused are named in `notes`.
UserRules _usable(const nlohmann::ordered_json& doc, std::vector<std::string>* notes = nullptr) {
  UserRules out;
  std::vector<std::string> refused;
  for (const auto& [key, value] : doc.items()) {
    if (key.empty() || !value.is_string()) continue;
    const auto& cat = value.get_ref<const std::string&>();
    if (!is_cat(cat)) continue;
    if (!keyword_refusal(key).empty()) {
      refused.push_back("「" + key + "」");
      continue;
    }
    out.emplace_back(key, cat);
  }
  if (notes && !refused.empty())
    notes->push_back("你的归类规则里的关键词" + text::join(refused, "、") +
                     "太短或太常见，会把各种凭证都归进去，这次没有使用（仍留在规则文件里，可以改成更具体的词）。");
  return out;
}

// Writes through a temporary file so that a failed write leaves the old store intact.
bool _write_store(const fs::path& file, const nlohmann::ordered_json& doc) {
  std::string bytes = doc.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::replace);
  try {
    atomic_file::write(text::path_str(file), bytes);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

Classification classify(std::string_view summary, std::string_view acc_name, const UserRules& user_rules) {
  std::string joined(summary);
  joined += ' ';
  joined += acc_name;
  const std::string text = text::trim(joined);
  if (text.empty()) return unclassified();

  // The user's own decisions win over every built-in rule; they look at the summary only. A rule
  // without a real category is passed over: its key would fit no ledger column.
  for (const auto& [keyword, cat] : user_rules) {
    if (keyword.empty() || !is_cat(cat) || summary.find(keyword) == std::string_view::npos) continue;
    Classification c;
    c.cat = cat;
    c.conf = CONF_USER;
    c.reason = "用户规则：摘要含「" + keyword + "」";
    c.basis = "本机保存的人工归类";
    return c;
  }

  if (!acc_name.empty()) {
    const auto& res = _acc_res();
    for (std::size_t i = 0; i < std::size(ACC_RULES); ++i) {
      if (!res[i].search(acc_name)) continue;
      Classification c;
      c.cat = std::string(ACC_RULES[i].cat);
      c.conf = CONF_ACCOUNT;
      c.reason = "科目名「" + std::string(acc_name) + "」已指明类别";
      c.basis = "账上已按七大类设明细科目";
      return c;
    }
  }

  std::vector<Hit> hits;
  const auto& res = _rule_res();
  for (std::size_t i = 0; i < std::size(RULES); ++i) {
    if (auto m = res[i].find(text)) hits.push_back({&RULES[i], m->text()});
  }
  if (hits.empty()) return unclassified();
  std::stable_sort(hits.begin(), hits.end(),
                   [](const Hit& a, const Hit& b) { return a.rule->weight > b.rule->weight; });

  Classification c;
  c.cat = std::string(hits[0].rule->cat);
  c.basis = std::string(hits[0].rule->basis);
  c.conf = CONF_SUMMARY;
  c.reason = "摘要命中「" + hits[0].matched + "」";
  if (hits.size() > 1) {
    std::vector<std::string> more;
    for (std::size_t i = 1; i < hits.size() && i <= 2; ++i)
      more.push_back(std::string(CAT_SHORT[hits[i].rule->cat]) + "(" + hits[i].matched + ")");
    c.reason += "；另命中 " + text::join(more, "、");
  }

  const auto& sus = _suspect_res();
  for (std::size_t i = 0; i < std::size(SUSPECT); ++i) {
    if (!sus[i].search(text)) continue;
    c.warn = std::string(SUSPECT[i].message);
    c.conf = CONF_CAUTION;
    break;
  }
  return c;
}

ClassifyOutcome classify_all(const EntryList& rows) { return classify_all(rows, load_user_rules()); }

ClassifyOutcome classify_all(const EntryList& rows, const UserRules& user_rules) {
  ClassifyOutcome out;
  for (auto key : CATS) out.counts.emplace_back(std::string(key), 0);
  out.counts.emplace_back("unknown", 0);
  int& unknown = out.counts.back().second;

  // Journals repeat the same summary and account many times ("计提工资", "计提折旧"), so the
  // decisions are remembered per (summary, account) pair; the cap bounds the memory when every
  // line is different.
  std::unordered_map<std::string, Classification> seen;
  constexpr std::size_t SEEN_CAP = 1 << 14;
  std::string memo_key;
  Classification fresh;
  std::unordered_map<const Classification*, const VoucherEntry*> written;

  for (VoucherEntry* e : rows) {
    if (!e) continue;
    memo_key.assign(e->summary).append(1, '\0').append(e->acc_name());
    const Classification* found = nullptr;
    if (auto it = seen.find(memo_key); it != seen.end()) {
      found = &it->second;
    } else if (seen.size() < SEEN_CAP) {
      found = &seen.emplace(memo_key, classify(e->summary, e->acc_name(), user_rules)).first->second;
    } else {
      fresh = classify(e->summary, e->acc_name(), user_rules);
      found = &fresh;
    }
    const Classification& c = *found;
    // The texts of a remembered decision are stored once: later lines take the first one's.
    if (auto d = found == &fresh ? written.end() : written.find(found); d != written.end()) {
      e->cat = d->second->cat;
      e->conf = d->second->conf;
      e->set_why_as(*d->second);
    } else {
      e->cat = c.cat;
      e->conf = c.conf;
      e->set_why(c.reason, c.basis, c.warn);
      if (found != &fresh) written.emplace(found, e);
    }
    const auto idx = c.cat ? cat_index(*c.cat) : std::nullopt;
    if (idx) {
      out.counts[*idx].second += 1;
      if (c.conf < LOWCONF_BELOW) out.lowconf.push_back(e);
    } else {
      unknown += 1;
    }
  }
  return out;
}

int count_of(const CatCounts& counts, std::string_view key) {
  for (const auto& [k, n] : counts)
    if (k == key) return n;
  return 0;
}

std::string keyword_refusal(std::string_view keyword) {
  const std::string k = text::trim(keyword);
  if (text::count(k) < 2)
    return "关键词「" + k + "」少于两个字，会套用到太多凭证上，没有记住。请写一个更具体的词（如「材料费」「测试服务」）。";
  // One word that stands in the summaries of every kind of line.
  static const char* const COMMON[] = {
      "费用", "支出", "付款", "支付", "报销", "购买", "采购", "结转", "计提", "其他", "研发", "项目", "公司", "合计",
      "本期", "本月", "本年", "摘要", "凭证", "转账", "收款", "现金", "银行", "货款", "费",   "款",   "用",   "付",
      "发票", "服务", "金额", "部门"};
  for (const char* w : COMMON)
    if (k == w)
      return "关键词「" + k + "」太常见，几乎每种凭证的摘要里都有，没有记住。请写一个更具体的词（如「材料费」「测试服务」）。";
  return "";
}

std::optional<std::string> user_rules_path() {
  try {
    auto dir = _rules_dir();
    if (!dir) return std::nullopt;
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (!fs::is_directory(*dir, ec)) return std::nullopt;
    return text::path_str(*dir / RULES_FILE);
  } catch (...) {
    return std::nullopt;
  }
}

namespace {

std::string _damaged_text(const std::string& path, const std::string& why) {
  return "你的归类规则文件「" + path + "」" + why + "，其中的规则这次没有使用；文件保持原样，没有被改写。";
}

}  // namespace

UserRules load_user_rules(std::vector<std::string>* notes, std::string* damaged) {
  try {
    auto path = user_rules_path();
    if (!path) return {};
    StoreRead got = _read_store(text::to_path(*path));
    if (got.state == Store::Damaged) {
      if (damaged) *damaged = _damaged_text(*path, got.why);
      else if (notes) notes->push_back(_damaged_text(*path, got.why));
      return {};
    }
    return _usable(got.doc, notes);
  } catch (...) {
    return {};
  }
}

UserRules save_user_rule(std::string_view keyword, std::string_view cat, std::vector<std::string>* notes) {
  const std::string key = text::trim(keyword);
  // A rule that classification could never use is not worth storing.
  if (key.empty() || !is_cat(cat)) return load_user_rules();
  if (std::string why = keyword_refusal(key); !why.empty()) {
    if (notes) notes->push_back(why);
    return load_user_rules();
  }
  std::optional<std::string> path;
  try {
    path = user_rules_path();
  } catch (...) {
  }
  if (!path) {
    UserRules out{{key, std::string(cat)}};
    return out;
  }
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  try {
    // Read, change and write under the lock: another run saving at the same time keeps its rule.
    atomic_file::Lock lock(*path);
    StoreRead got = _read_store(text::to_path(*path));
    if (got.state == Store::Damaged) {
      // Never written over: the user's rules stay in the set-aside copy.
      const std::string aside = atomic_file::set_aside(*path);
      if (notes)
        notes->push_back("你的归类规则文件「" + *path + "」" + got.why + "，已原样改名为「" + aside +
                         "」留存，新的规则文件只含这次记住的规则；原来的规则请从留存的文件里找回。");
    } else {
      doc = std::move(got.doc);
    }
    // ordered_json assignment keeps an existing member in its place and appends a new one.
    doc[key] = std::string(cat);
    if (!_write_store(text::to_path(*path), doc) && notes)
      notes->push_back("关键词「" + key + "」没有写进你的归类规则文件「" + *path + "」（无法写入），只在这次分析中使用。");
  } catch (const std::exception& e) {
    // The store is a convenience; a failed save must not cost the caller its rules.
    if (notes) notes->push_back("关键词「" + key + "」没有记住：" + std::string(e.what()));
    doc[key] = std::string(cat);
  }
  return _usable(doc);
}

// ---------------------------------------------------------------------------------------------
// Entry record

namespace {

const text_store::Rec* rec_of(std::optional<std::string_view> v, text_store::Store& s) {
  if (!v) return nullptr;
  return v->empty() ? text_store::empty_rec() : s.intern(*v);
}

const text_store::Rec* adopt_opt(const text_store::Rec* r, text_store::Store& s) {
  return r == text_store::empty_rec() ? r : s.adopt(r);
}

}  // namespace

KeyRef& KeyRef::operator=(const ProjectKey& k) {
  p_ = text_store::current().keep(k);
  return *this;
}

void KeyRef::adopt(text_store::Store& s) {
  if (p_ && !s.holds(p_) && !text_store::global().holds(p_)) p_ = s.keep(*p_);
}

VoucherEntry::View VoucherEntry::origin() const {
  static const text_store::Rec* const voucher = text_store::global().intern("凭证");
  return View(where_ ? where_->r[1] : voucher);
}

void VoucherEntry::set_account(std::string_view code, std::string_view name) {
  text_store::Store& s = text_store::current();
  account_ = s.tuple<2>({s.intern(code), s.intern(name)});
}

void VoucherEntry::set_where(std::string_view src, uint32_t file_len, std::string_view project_hint,
                             std::string_view dept, std::string_view origin) {
  text_store::Store& s = text_store::current();
  where_ = s.tuple<4>({s.intern(src), s.intern(origin), s.intern(project_hint), s.intern(dept)}, file_len);
}

void VoucherEntry::set_why(std::optional<std::string_view> reason, std::optional<std::string_view> basis,
                           std::optional<std::string_view> warn) {
  text_store::Store& s = text_store::current();
  why_ = s.tuple<3>({rec_of(reason, s), rec_of(basis, s), rec_of(warn, s)});
}

void VoucherEntry::adopt(text_store::Store& s) {
  date = Text(s.adopt(date.rec()));
  vtype = Text(s.adopt(vtype.rec()));
  vno = Text(s.adopt(vno.rec()));
  summary = text_store::ArenaText(s.adopt_unique(summary.rec()));
  cat = OptText(adopt_opt(cat.rec(), s));
  project_by = OptText(adopt_opt(project_by.rec(), s));
  project_key.adopt(s);
  // A tuple of another store is rebuilt here (tuple() copies its members in).
  if (account_ && !s.holds<text_store::Tuple<2>, text_store::TupleHash<2>>(account_) &&
      !text_store::global().holds<text_store::Tuple<2>, text_store::TupleHash<2>>(account_))
    account_ = s.tuple<2>(account_->r, account_->extra);
  if (where_ && !s.holds<text_store::Tuple<4>, text_store::TupleHash<4>>(where_) &&
      !text_store::global().holds<text_store::Tuple<4>, text_store::TupleHash<4>>(where_))
    where_ = s.tuple<4>(where_->r, where_->extra);
  if (why_ && !s.holds<text_store::Tuple<3>, text_store::TupleHash<3>>(why_) &&
      !text_store::global().holds<text_store::Tuple<3>, text_store::TupleHash<3>>(why_))
    why_ = s.tuple<3>(why_->r, why_->extra);
}

}  // namespace rd_classify
