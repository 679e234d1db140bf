/*
 * Holds the figures an enterprise must supply itself (six A107012 amounts, the deduction and
 * income-tax rates, and the profile items) in an Extra record addressed by string key, reads that
 * record back from a filled-in sheet, scans voucher sheets for special-income hints, and writes
 * the fill-in template. Each key reaches its member through one of three slot tables, so get,
 * number, text and set can convert between the stored type and the type asked for. parse turns
 * labelled rows into (key, value) pairs and hands them to Extra::make, which records which keys
 * were given and applies the high-tech tax default. write_template lays out the same items, and
 * parse stops reading where the template's hint section begins.
 */
#include "deduction/rd_extra.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "util/money.h"
#include "util/own_files.h"
#include "ingest/rd_adapters.h"
#include "util/regex.h"
#include "util/text.h"
#include "util/xlsx_style.h"
#include "deduction/rd_taxyear.h"

namespace rd_extra {

// Table order matters: parse tries these labels before PROFILE, missing() reports in this order,
// looks_like_extra counts them, and write_template puts them on sheet rows 3 to 8.
const std::array<FieldItem, 6> FIELDS = {{
    {"entrust_os_individual", "委托境外个人进行研发活动发生的费用", 39, "不得加计扣除，但需在表中如实列示"},
    {"amort_new", "本年形成无形资产摊销额", 43, "本年研发形成的无形资产，在本年发生的摊销额"},
    {"amort_prev", "以前年度形成无形资产本年摊销额", 44, "以前年度研发形成的无形资产，在本年发生的摊销额"},
    {"special_income", "特殊收入部分", 46, "已计入研发费用，但本年取得的下脚料、残次品、中间试制品等销售收入"},
    {"material_sold", "当年销售研发活动直接形成产品对应的材料部分", 48,
     "研发活动直接形成产品（含组成部分）对外销售的，对应材料费用不得加计"},
    {"material_carry", "以前年度销售研发产品对应材料部分结转金额", 49, "上一年度 A107012 第52行结转过来的金额"},
}};

// parse reaches this item only through the keyword "加计扣除比例", after the FIELDS and PROFILE prefixes
// have failed to match.
const FieldItem RATE_FIELD = {"deduct_rate", "加计扣除比例（%）", 50,
                              "留空即按所属年度的规定：2023年起一般企业 100%，列入清单的集成电路和工业母机企业 120%（2023—2027年）；"
                              "只在确有特殊规定时填写"};

// Row 0 means no form row, so the template shows "—" in the row column.
const FieldItem TAX_FIELD = {"tax_rate", "企业所得税税率（%）", 0,
                             "用于测算减免税额：高新技术企业 15，一般企业 25。不影响申报表本身"};

// Items with is_text true include the three yes/no items: parse hands their raw text on and set
// turns it into a bool through yes(). num_default is read only when write_template has no record,
// where a 0 default leaves the cell blank.
const std::array<ProfileItem, 13> PROFILE = {{
    {"industry", "国民经济行业（主营）", true, "", 0.0,
     "用于筛查负面清单6类行业：烟草制造业、住宿和餐饮业、批发和零售业、房地产业、租赁和商务服务业、娱乐业"},
    {"collection_mode", "企业所得税征收方式", true, "查账征收", 0.0, "核定征收的企业不得享受研发费用加计扣除（财税〔2015〕119号）"},
    {"is_resident", "是否居民企业", true, "是", 0.0, "非居民企业不适用研发费用加计扣除"},
    {"revenue", "本年销售收入（元）", false, "", 0.0,
     "高企研发费用占比测算的分母。高企认定口径的销售收入=主营业务收入+其他业务收入"},
    {"staff_total", "职工总数（人）", false, "", 0.0, "高企要求科技人员占职工总数比例不低于 10%"},
    {"staff_tech", "科技人员数（人）", false, "", 0.0, "同上"},
    {"hi_income", "高新技术产品（服务）收入（元）", false, "", 0.0, "高企要求占同期总收入比例不低于 60%"},
    {"is_hitech", "是否高新技术企业", true, "否", 0.0, "影响税率测算与复审预警"},
    {"sme_tech_no", "科技型中小企业入库编号", true, "", 0.0, "有编号的在 A000000 表「210-3」项目填写，影响 A107010 的行次对应"},
    {"ia_amort_years", "研发形成无形资产摊销年限（年）", false, "", 0.0,
     "《企业所得税法实施条例》第六十七条：无形资产摊销年限不得低于 10 年"},
    {"work_hours_per_month", "制度工时（小时/人·月）", false, "", 176.0,
     "用于校验工时表是否算得平。默认 176（每月 22 天 × 8 小时）"},
    {"months", "本期月份数（月）", false, "", 12.0, "工时上限＝职工数×月份数×制度工时。跨半年的账套填 6"},
    {"is_ic_or_machine_tool", "是否集成电路或工业母机企业（按120%加计）", true, "否", 0.0,
     "列入清单的集成电路企业和工业母机企业填「是」：2023—2027年按 120% 加计扣除（第50行代码 130），"
     "无形资产按 220% 摊销（财政部 税务总局 国家发展改革委 工业和信息化部公告2023年第44号）", 50},
}};

// ".{0,4}" allows up to four characters between the two words. scan_special_income runs this
// pattern only on summaries that pass its substring pre-check, so any new alternative must contain
// one of the substrings tested there or it is never searched.
const char* const SPECIAL_HINT =
    "下脚料|废料|残次品|次品|中间试制品|试制品.{0,4}(销售|出售|变卖)|样机.{0,4}(销售|出售)|研发.{0,4}产出物|边角料";

namespace {

// Written as the hint section's title and used by parse as its stop marker: the two uses must stay
// identical text.
const char* const HINT_SECTION = "疑似特殊收入线索（软件从凭证摘要里扫出来的，仅供核实，未计入任何计算）";

// Where each key lives in the record.
struct NumSlot {
  const char* key;
  double Extra::*field;
};
struct TextSlot {
  const char* key;
  std::string Extra::*field;
};

// Each key here has to equal a key in FIELDS, PROFILE, RATE_FIELD or TAX_FIELD. If a key is in
// none of the three tables, set returns false and make drops that pair without marking it
// provided.
const NumSlot NUM_SLOTS[] = {
    {"entrust_os_individual", &Extra::entrust_os_individual},
    {"amort_new", &Extra::amort_new},
    {"amort_prev", &Extra::amort_prev},
    {"special_income", &Extra::special_income},
    {"material_sold", &Extra::material_sold},
    {"material_carry", &Extra::material_carry},
    {"deduct_rate", &Extra::deduct_rate},
    {"tax_rate", &Extra::tax_rate},
    {"revenue", &Extra::revenue},
    {"staff_total", &Extra::staff_total},
    {"staff_tech", &Extra::staff_tech},
    {"hi_income", &Extra::hi_income},
    {"ia_amort_years", &Extra::ia_amort_years},
    {"work_hours_per_month", &Extra::work_hours_per_month},
    {"months", &Extra::months},
};
const TextSlot TEXT_SLOTS[] = {
    {"industry", &Extra::industry},
    {"collection_mode", &Extra::collection_mode},
    {"sme_tech_no", &Extra::sme_tech_no},
};
// Yes/no items: read as booleans where they come in, shown as 是/否 wherever they go out.
struct BoolSlot {
  const char* key;
  bool Extra::*field;
};
const BoolSlot BOOL_SLOTS[] = {
    {"is_resident", &Extra::is_resident},
    {"is_hitech", &Extra::is_hitech},
    {"is_ic_or_machine_tool", &Extra::is_ic_or_machine_tool},
};

// Linear search with the first match winning; the tables are small enough that a map would gain
// nothing.
const NumSlot* num_slot(std::string_view key) {
  for (const auto& s : NUM_SLOTS)
    if (key == s.key) return &s;
  return nullptr;
}
const TextSlot* text_slot(std::string_view key) {
  for (const auto& s : TEXT_SLOTS)
    if (key == s.key) return &s;
  return nullptr;
}
const BoolSlot* bool_slot(std::string_view key) {
  for (const auto& s : BOOL_SLOTS)
    if (key == s.key) return &s;
  return nullptr;
}
// The inverse of yes(): "是" reads back true and "否" reads back false, so a yes/no value survives a
// round trip through the sheet.
const char* yes_no(bool v) { return v ? "是" : "否"; }

// Whole numbers print without decimals, as a spreadsheet cell shows them.
std::string _num_text(double v) {
  // The 1e15 bound keeps the cast to long long in range. For example 176.0 prints "176", while
  // 12.5, NaN and infinity go to money::shortest.
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    return buf;
  }
  return money::shortest(v);
}

// Wrapping the text as a cell gives text values the same number parsing as sheet cells.
double _text_num(const std::string& s) { return rd_io::num(rd_io::CellValue::text(s)); }

// Prefix matching in both directions: the item's first n characters inside the row label, or
// the row label's first n characters inside the item's label.
bool _prefix_match(const std::string& row_label, const std::string& item_label, size_t n) {
  // For example, with n = 8 the item "本年形成无形资产摊销额" matches a row label "本年形成无形资产摊销额（元）" because
  // the item's first eight characters appear in it. The reverse test covers a row label that is
  // shorter than the item label. parse never calls this with an empty label, which would match
  // everything.
  std::string a = text::cut(item_label, n);
  std::string b = text::cut(row_label, n);
  return row_label.find(a) != std::string::npos || item_label.find(b) != std::string::npos;
}

const regex::Regex& _hint_re() {
  // The pattern is compiled once, on first use; C++ static-local initialisation is thread-safe.
  static const regex::Regex re(SPECIAL_HINT);
  return re;
}

}  // namespace

// ---- Extra ------------------------------------------------------------------------------------

Extra Extra::make(const std::vector<std::pair<std::string, Value>>& pairs) {
  // Pairs are applied in order, so a later pair for the same key overwrites an earlier one. Only
  // keys that set accepts go into provided.
  Extra e;
  for (const auto& [key, value] : pairs)
    if (e.set(key, value)) e.provided.insert(key);
  // This runs after the loop so it sees the final is_hitech, whatever the pair order. For example
  // {is_hitech:"是"} gives tax_rate 15, while {is_hitech:"是", tax_rate:25} keeps 25.
  if (e.is_hitech && !e.is_provided("tax_rate")) e.tax_rate = 15.0;
  return e;
}

std::optional<Value> Extra::get(std::string_view key) const {
  // Built in place: GCC 12 misreads a temporary variant's string as uninitialised.
  if (const NumSlot* s = num_slot(key)) return std::optional<Value>(std::in_place, std::in_place_type<double>, this->*(s->field));
  if (const TextSlot* s = text_slot(key))
    return std::optional<Value>(std::in_place, std::in_place_type<std::string>, this->*(s->field));
  if (const BoolSlot* s = bool_slot(key))
    return std::optional<Value>(std::in_place, std::in_place_type<std::string>, yes_no(this->*(s->field)));
  return std::nullopt;
}

// missing() relies on unknown keys giving 0.0. A text item such as sme_tech_no is parsed as a
// number through rd_io::num.
double Extra::number(std::string_view key) const {
  if (const NumSlot* s = num_slot(key)) return this->*(s->field);
  if (const TextSlot* s = text_slot(key)) return _text_num(this->*(s->field));
  if (const BoolSlot* s = bool_slot(key)) return this->*(s->field) ? 1.0 : 0.0;
  return 0.0;
}

// The text table is checked first, so text fields come back exactly as stored.
std::string Extra::text(std::string_view key) const {
  if (const TextSlot* s = text_slot(key)) return this->*(s->field);
  if (const NumSlot* s = num_slot(key)) return _num_text(this->*(s->field));
  if (const BoolSlot* s = bool_slot(key)) return yes_no(this->*(s->field));
  return "";
}

bool Extra::set(std::string_view key, const Value& v) {
  if (const NumSlot* s = num_slot(key)) {
    // Text given for a number field is parsed, for example "1,200" through rd_io::num. The
    // std::get cannot fail, because Value has only these two alternatives.
    this->*(s->field) = std::holds_alternative<double>(v) ? std::get<double>(v) : _text_num(std::get<std::string>(v));
    return true;
  }
  if (const TextSlot* s = text_slot(key)) {
    // A number given for a text field is printed without decimals when it is whole, for example
    // 12345.0 becomes "12345".
    this->*(s->field) = std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : _num_text(std::get<double>(v));
    return true;
  }
  if (const BoolSlot* s = bool_slot(key)) {
    this->*(s->field) = yes(v);
    return true;
  }
  return false;
}

// Only the six FIELDS count here; rates and profile items are never reported. An amount explicitly
// given as 0 is provided, so it is not listed.
std::vector<MissingItem> Extra::missing() const {
  std::vector<MissingItem> out;
  for (const auto& f : FIELDS)
    if (!is_provided(f.key) && number(f.key) == 0.0) out.push_back({f.key, f.label, f.row, f.note});
  return out;
}

// ---- yes ------------------------------------------------------------------------------------------

bool yes(std::string_view value) {
  // Matching is exact after trimming: "否", "no", "" and "YES" are all false.
  static const char* const YES[] = {"是", "Y", "y", "yes", "true", "1", "True"};
  std::string t = text::trim(value);
  for (const char* y : YES)
    if (t == y) return true;
  return false;
}

bool yes(const Value& value) {
  // A number is turned into text first: 1.0 becomes "1" and is yes, while 0.5 or 2.0 are not.
  if (std::holds_alternative<double>(value)) return yes(_num_text(std::get<double>(value)));
  return yes(std::string_view(std::get<std::string>(value)));
}

bool yes(const rd_io::CellValue& value) { return yes(std::string_view(rd_io::cell_str(value))); }

// ---- the sheet -----------------------------------------------------------------------------------

bool looks_like_extra(const rd_io::Sheet& sheet) {
  std::vector<std::string> parts;
  // Only the first 40 rows are read. Because all cells are joined with spaces, a label can match
  // across cell boundaries.
  size_t n = std::min<size_t>(sheet.rows.size(), 40);
  for (size_t r = 0; r < n; ++r)
    for (const auto& c : sheet.rows[r]) parts.push_back(rd_io::cell_str(c));
  const std::string all = text::join(parts, " ");
  int hits = 0;
  for (const auto& f : FIELDS)
    if (all.find(text::cut(f.label, 8)) != std::string::npos) ++hits;
  if (all.find("加计扣除比例") != std::string::npos) ++hits;
  // For example, a sheet that contains only "加计扣除比例" scores 1 and is rejected.
  return hits >= 2;
}

Extra parse(const rd_io::Sheet& sheet) {
  std::vector<std::pair<std::string, Value>> pairs;
  for (const auto& row : sheet.rows) {
    // A label needs a value cell next to it. Shorter rows, rows with empty labels, and rows whose
    // value is empty, "-" or "—" add nothing, so that item stays unprovided and missing() can
    // still flag it.
    if (row.size() < 2) continue;
    const std::string label = rd_io::cell_str(row[0]);
    if (label.empty()) continue;
    // The template's hint list holds voucher summaries, not items: a summary such as
    // "特殊收入部分：下脚料销售" must not overwrite the value the enterprise entered above it.
    if (label == HINT_SECTION) break;
    const std::string value = rd_io::cell_str(row[1]);
    if (value.empty() || value == "-" || value == "—") continue;

    bool matched = false;
    // FIELDS use eight-character prefixes and are tried first, so a label that also matches a
    // six-character PROFILE prefix becomes the amount item. Amounts take the number from the cell
    // itself rather than from its text.
    for (const auto& f : FIELDS) {
      if (_prefix_match(label, f.label, 8)) {
        pairs.emplace_back(f.key, rd_io::num(row[1]));
        matched = true;
        break;
      }
    }
    if (matched) continue;
    for (const auto& p : PROFILE) {
      if (_prefix_match(label, p.label, 6)) {
        // Text and yes/no items keep their cell text; set converts yes/no items later.
        if (p.is_text)
          pairs.emplace_back(p.key, value);
        else
          pairs.emplace_back(p.key, rd_io::num(row[1]));
        matched = true;
        break;
      }
    }
    if (matched) continue;
    if (label.find("加计扣除比例") != std::string::npos)
      pairs.emplace_back(RATE_FIELD.key, rd_io::num(row[1]));
    else if (label.find("所得税税率") != std::string::npos)
      pairs.emplace_back(TAX_FIELD.key, rd_io::num(row[1]));
  }
  // make applies the pairs in sheet order, so the lowest matching row wins and every accepted key
  // is marked provided.
  Extra e = Extra::make(pairs);
  e.src = sheet.label();
  return e;
}

std::vector<SpecialIncomeHint> scan_special_income(const std::vector<rd_io::Sheet>& sheets) {
  std::vector<SpecialIncomeHint> out;
  for (const auto& sheet : sheets) {
    const rd_adapters::Detection det = rd_adapters::detect(sheet);
    // Only voucher and kmye sheets are scanned, and only when detection found a summary column.
    if (det.kind != rd_adapters::SheetKind::Voucher && det.kind != rd_adapters::SheetKind::Kmye) continue;
    const std::optional<size_t> c_summary = det.col("summary");
    if (!c_summary) continue;
    // The data rows of the sheet, tested after the summary: most lines hold no hint at all.
    for (size_t r = det.hi + 1; r < sheet.rows.size(); ++r) {
      const rd_io::Row* row = &sheet.rows[r];
      // A summary column beyond the row's end, or a summary that is not text, skips the line.
      if (*c_summary >= row->size() || !(*row)[*c_summary].is_text()) continue;
      // Every hint word holds 脚料, 废料, 角料, 次品, 试制品, 样机 or 产出物: most summaries, the
      // many 材料 and 产品 lines among them, need no search at all.
      const std::string_view raw = (*row)[*c_summary].as_text();
      auto holds = [raw](std::string_view w) { return raw.find(w) != std::string_view::npos; };
      if (!(holds("料") && (holds("脚料") || holds("废料") || holds("角料"))) &&
          !(holds("品") && (holds("次品") || holds("试制品"))) && !holds("样机") && !holds("产出物"))
        continue;
      // The data-row test comes after the cheap substring filter, because most lines are already
      // rejected there.
      if (!rd_adapters::is_data_row(*row)) continue;
      std::string summary = rd_io::cell_str((*row)[*c_summary]);
      if (summary.empty() || !_hint_re().search(summary)) continue;
      double amount = 0.0;
      // The first non-zero of credit, amount and debit is used, in that order. For example credit
      // 0, amount 300 and debit 300 give 300; if all three are 0 the amount stays 0.
      for (const char* key : {"credit", "amount", "debit"}) {
        double v = rd_io::num(rd_adapters::get(*row, det, key));
        if (v != 0.0) {
          amount = v;
          break;
        }
      }
      // The amount is stored as an absolute value, so −120 becomes 120.
      out.push_back({std::move(summary), std::fabs(amount) + 0.0,
                     rd_io::cell_str(rd_adapters::get(*row, det, "acc_name")), sheet.label()});
    }
  }
  return out;
}

// ---- the template ------------------------------------------------------------------------------

std::optional<double> given_rate(const Extra& extra) {
  // The default 100.0 never counts as given: only a key that the sheet supplied returns a rate.
  if (!extra.is_provided(RATE_FIELD.key)) return std::nullopt;
  return extra.deduct_rate;
}

namespace {

// The rate row's note for a tax year: what an empty cell stands for, from the year table.
std::string _rate_note(const std::string& year) {
  if (year.empty()) return RATE_FIELD.note;
  // This call passes no given rate and false as the listed-enterprise flag. Only c.year and
  // whether codes are used are taken from the result; the note then lists every kind's rate for
  // that year.
  const rd_taxyear::Choice c = rd_taxyear::choose(year, std::nullopt, false);
  std::string kinds;
  for (const auto& r : rd_taxyear::rates_of(c.year)) {
    if (!kinds.empty()) kinds += "；";
    kinds += std::string(r.who) + " " + money::shortest(r.pct) + "%";
    // A kind's code is appended only when the year uses codes and the code string is not empty.
    if (c.uses_code() && *r.code) kinds += "（第50行代码 " + std::string(r.code) + "）";
  }
  return "留空即按 " + year + " 年度的规定：" + kinds + "。集成电路和工业母机企业请在下方企业基本情况里填「是」；只在确有特殊规定时填写本格";
}

}  // namespace

std::string write_template(const std::string& path, const std::optional<Extra>& extra,
                           const std::vector<SpecialIncomeHint>& hints, const std::string& year) {
  using xlsx_style::Style;
  const Style title = Style().sz(14).b().center().nob();
  const Style intro = Style().nob().wrapped();
  const Style head = Style().sz(10).b().center();
  const Style section = Style().sz(10).b().nob();
  const Style hint_head = Style().sz(10).b();
  const Style body = Style().sz(10).wrapped();

  xlsx_style::Book book(path);
  // Layout: row 0 title, row 1 intro, row 2 header, rows 3 to 8 for FIELDS, row 9 deduction rate,
  // row 10 tax rate. The section row is fixed at 12 and profile items start at 13.
  book.role(own_files::ROLE_READ_BACK);  // filled in and put back among the books: read as input
  xlsx_style::Sheet ws = book.add_sheet("其他信息");
  ws.width(0, 46);
  ws.width(1, 16);
  ws.width(2, 12);
  ws.width(3, 52);

  ws.merge(0, 0, 0, 3, "研发加计扣除其他信息表", title);
  ws.merge(1, 0, 1, 3,
           "以下数据无法从「研发支出」科目的凭证里推出来，需要企业填写。留空视为 0，并会在报告里提示。"
           "填好后把本表放回账套文件夹，重新导入即可生效。",
           intro);
  ws.height(1, 30);
  const char* const header[] = {"项目", "金额（元）", "A107012 行次", "说明"};
  for (int c = 0; c < 4; ++c) ws.text(2, c, header[c], head);

  // A nullopt value writes a blank cell. parse skips blank values, so a blank comes back as not
  // provided.
  auto value_cell = [&](int r, std::optional<double> v) {
    if (v)
      ws.number(r, 1, *v, body);
    else
      ws.blank(r, 1, body);
  };
  auto row_text = [](int row) { return row ? "第" + std::to_string(row) + "行" : std::string("—"); };

  int r = 3;
  for (const auto& f : FIELDS) {
    ws.text(r, 0, f.label, body);
    std::optional<double> v;
    // A zero amount is written blank, so after re-import it is unprovided again and missing()
    // still lists it.
    if (extra && extra->number(f.key) != 0.0) v = extra->number(f.key);
    value_cell(r, v);
    ws.text(r, 2, row_text(f.row), body);
    std::string note = f.note;
    if (!hints.empty() && std::string_view(f.key) == "special_income")
      note += "　⚠ 软件在凭证里发现 " + std::to_string(hints.size()) + " 条疑似线索，见下方，请核实后填写";
    ws.text(r, 3, note, body);
    ++r;
  }
  // The rate only when it was given: a default written back would come in next time as an
  // explicit override and hide the rate of the year (120% for a listed enterprise, say).
  ws.text(r, 0, RATE_FIELD.label, body);
  value_cell(r, extra ? given_rate(*extra) : std::nullopt);
  ws.text(r, 2, row_text(RATE_FIELD.row), body);
  ws.text(r, 3, _rate_note(year), body);
  ++r;
  ws.text(r, 0, TAX_FIELD.label, body);
  // Whenever a record exists the tax rate is written, including the default 15 for high-tech
  // enterprises, so on re-import it counts as given.
  value_cell(r, extra ? std::optional<double>(extra->tax_rate) : std::nullopt);
  ws.text(r, 2, row_text(TAX_FIELD.row), body);
  ws.text(r, 3, TAX_FIELD.note, body);
  ++r;

  // This row depends on the fixed layout above ending at row 10; adding items to FIELDS would
  // overlap it.
  r = 12;
  ws.merge(r, 0, r, 3, "企业基本情况（用于风险体检与高企指标测算；标有行次的一项决定 A107012 第50行）", section);
  r = 13;
  for (const auto& p : PROFILE) {
    ws.text(r, 0, p.label, body);
    if (p.is_text) {
      // With a record, yes/no items come out as 是/否 through text(). Without one, the table default
      // is written.
      ws.text(r, 1, extra ? extra->text(p.key) : std::string(p.text_default), body);
    } else {
      double v = extra ? extra->number(p.key) : p.num_default;
      // Zero is written blank. For example, with no record, months shows 12 from num_default while
      // revenue stays empty.
      value_cell(r, v != 0.0 ? std::optional<double>(v) : std::nullopt);
    }
    ws.text(r, 2, row_text(p.row), body);
    ws.text(r, 3, p.note, body);
    ++r;
  }

  if (!hints.empty()) {
    ++r;  // one empty row
    ws.merge(r, 0, r, 3, HINT_SECTION, section);
    const char* const hint_header[] = {"摘要", "金额", "科目", "来源"};
    ++r;
    for (int c = 0; c < 4; ++c) ws.text(r, c, hint_header[c], hint_head);
    ++r;
    // At most 50 hints are written; r moves down with each hint.
    for (size_t i = 0; i < hints.size() && i < 50; ++i, ++r) {
      ws.text(r, 0, hints[i].summary, body);
      ws.number(r, 1, hints[i].amount, body);
      ws.text(r, 2, hints[i].acc, body);
      ws.text(r, 3, hints[i].src, body);
    }
  }
  ws.page({.landscape = false, .head_first = 2, .head_last = 2});
  return book.save();
}

}  // namespace rd_extra
