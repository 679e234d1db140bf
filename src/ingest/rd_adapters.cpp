#include "ingest/rd_adapters.h"

#include <algorithm>
#include <cstdint>

#include "util/regex.h"
#include "util/text.h"

namespace rd_adapters {

const std::vector<Synonyms> SYN = {
    {"date", {R"(^凭证日期$)", R"(^日\s*期$)", R"(^业务日期$)", R"(^记账日期$)", R"(^制单日期$)", R"(日期)"}},
    {"vtype", {R"(^凭证字$)", R"(^凭证类别$)", R"(^字$)", R"(^种\s*类$)", R"(^凭证类型$)"}},
    {"vno", {R"(^凭证字号$)", R"(^凭证号数?$)", R"(^凭证编号$)", R"(^号\s*数$)", R"(^凭证号$)", R"(^单据编号$)"}, {R"(^序号$)"}},
    {"summary", {R"(^摘\s*要$)", R"(^凭证摘要$)", R"(^业务说明$)", R"(^备\s*注$)", R"(^事由$)", R"(摘要)"}},
    {"acc_code", {R"(^科目编码$)", R"(^科目代码$)", R"(^会计科目编码$)", R"(^科目编号$)", R"(^科目代号$)"}},
    {"acc_name", {R"(^科目全称$)", R"(^科目全名$)", R"(^科目名称$)", R"(^会计科目$)", R"(^科\s*目$)", R"(^总账科目$)", R"(^一级科目$)", R"(科目名称)"}},
    {"debit", {R"(^借方金额$)", R"(^借\s*方$)", R"(^借方发生额$)", R"(^借方本币$)", R"(^借方\|?金额$)"}},
    {"credit", {R"(^贷方金额$)", R"(^贷\s*方$)", R"(^贷方发生额$)", R"(^贷方本币$)", R"(^贷方\|?金额$)"}},
    {"amount", {R"(^金\s*额$)", R"(^发生额$)", R"(^本币金额$)", R"(^本位币金额$)", R"(^金额\s*[(（]\s*本位币\s*[)）]$)", R"(^本位币$)", R"(^原币金额$)", R"(^合\s*计$)"}},
    {"project", {R"(^项目$)", R"(^项目名称$)", R"(^研发项目$)", R"(^项目核算$)", R"(^项目辅助核算$)", R"(^成本对象$)", R"(^项目编号$)", R"(^项目编码$)"}},
    {"dept", {R"(^部\s*门$)", R"(^部门名称$)", R"(^核算部门$)", R"(^使用部门$)", R"(^领用部门$)"}},
    {"person", {R"(^姓\s*名$)", R"(^员工姓名$)", R"(^人\s*员$)", R"(^职工姓名$)", R"(^人员姓名$)"}},
    {"hours", {R"(^工\s*时$)", R"(^工时数$)", R"(^投入工时$)", R"(^小\s*时$)", R"(^工时\(小时\)$)"}},
    {"ratio", {R"(^工时占比$)", R"(^占\s*比$)", R"(^分摊比例$)", R"(^比\s*例$)"}},
    {"asset", {R"(^资产名称$)", R"(^固定资产名称$)", R"(^设备名称$)", R"(^无形资产名称$)", R"(^卡片名称$)"}},
    {"depr_amt", {R"(^本期折旧$)", R"(^本月折旧额$)", R"(^折旧额$)", R"(^计提折旧$)", R"(^本期折旧额$)"}},
    {"amort_amt", {R"(^本期摊销$)", R"(^本月摊销额$)", R"(^摊销额$)", R"(^计提摊销$)", R"(^本期摊销额$)"}},
    {"material", {R"(^物料名称$)", R"(^存货名称$)", R"(^材料名称$)", R"(^品\s*名$)", R"(^存货$)"}},
    {"qty", {R"(^数\s*量$)", R"(^领用数量$)", R"(^出库数量$)"}},
    {"party", {R"(^受托方$)", R"(^供应商$)", R"(^往来单位$)", R"(^客户$)", R"(^单位名称$)", R"(^对方单位$)"}},
    {"contract", {R"(^合同编号$)", R"(^合同号$)", R"(^技术合同登记号$)", R"(^登记编号$)"}},
    {"proj_code", {R"(^项目编号$)", R"(^项目编码$)", R"(^项目代码$)"}},
    {"proj_name", {R"(^项目名称$)", R"(^研发项目名称$)", R"(^课题名称$)"}},
    {"done", {R"(^完成情况$)", R"(^项目状态$)", R"(^是否结束$)"}},
    {"captype", {R"(^支出类型$)", R"(^费用化.?资本化$)", R"(^核算方式$)"}},
    {"begin", {R"(^开始日期$)", R"(^起始日期$)", R"(^立项日期$)", R"(^项目起$)"}},
    {"end", {R"(^结束日期$)", R"(^完成日期$)", R"(^项目止$)"}},
};

const std::vector<Kind> KINDS = {
    {SheetKind::Voucher, {"summary"}, {"date", "vno", "acc_name", "acc_code", "debit", "credit"}, {"凭证", "序时", "明细账", "总账"}},
    {SheetKind::Kmye, {"acc_name"}, {"acc_code"}, {"科目余额", "余额表", "试算平衡"}},
    {SheetKind::Payroll, {"person"}, {"dept"}, {"工资", "薪酬", "社保", "公积金", "人工"}},
    {SheetKind::Timesheet, {"person", "project"}, {"hours", "ratio"}, {"工时", "考勤", "投入"}},
    {SheetKind::Depr, {"depr_amt"}, {"asset", "dept"}, {"折旧", "固定资产"}},
    {SheetKind::Amort, {"amort_amt"}, {"asset"}, {"摊销", "无形资产"}},
    {SheetKind::Material, {"material"}, {"qty", "dept", "project"}, {"领料", "出库", "材料", "存货", "物料"}},
    {SheetKind::Contract, {"party"}, {"contract"}, {"委托", "合同", "受托"}},
    {SheetKind::Project, {"proj_name"}, {"proj_code", "done", "captype"}, {"立项", "项目台账", "研发项目"}},
};

const std::vector<KindName> KIND_CN = {
    {SheetKind::Voucher, "voucher", "凭证序时簿 / 明细账"},
    {SheetKind::Kmye, "kmye", "科目余额表"},
    {SheetKind::Payroll, "payroll", "工资表"},
    {SheetKind::Timesheet, "timesheet", "考勤工时表"},
    {SheetKind::Depr, "depr", "固定资产折旧表"},
    {SheetKind::Amort, "amort", "无形资产摊销表"},
    {SheetKind::Material, "material", "领料 / 出入库明细"},
    {SheetKind::Contract, "contract", "委托研发合同台账"},
    {SheetKind::Project, "project", "研发项目立项台账"},
    {SheetKind::Decisions, "decisions", "待确认凭证清单（你的确认）"},
    {SheetKind::Unknown, "unknown", "未识别"},
    {SheetKind::Extra, "extra", "研发加计扣除其他信息表"},  // set by the pipeline, not by detection
};

namespace {

// SYN with every pattern compiled once, indexed like SYN. "." also matches a line break, since
// exported header cells are often wrapped with Alt+Enter ("费用化\n资本化").
struct CompiledSyn {
  std::vector<std::vector<regex::Regex>> patterns;
  std::vector<std::vector<regex::Regex>> fallback;
  CompiledSyn() {
    patterns.reserve(SYN.size());
    fallback.reserve(SYN.size());
    for (const Synonyms& s : SYN) {
      std::vector<regex::Regex> list, last;
      list.reserve(s.patterns.size());
      for (std::string_view p : s.patterns) list.emplace_back(p, regex::DOTALL);
      for (std::string_view p : s.fallback) last.emplace_back(p, regex::DOTALL);
      patterns.push_back(std::move(list));
      fallback.push_back(std::move(last));
    }
  }
};

// A header text without the separators, blanks and currency marks that exports put into amount
// headers: "借方-本币", "借方（本币）", "借方金额(元)", "贷方_金额" read as their plain names.
std::string _plain_header(const std::string& h) {
  static const regex::Regex noise(R"([(（]\s*(本币|元|人民币|RMB)\s*[)）]|[-－_—·/\s])", regex::CASELESS);
  return noise.replace_all(h, "");
}

std::optional<size_t> _first_hit(const std::vector<regex::Regex>& res, const std::vector<std::string>& header) {
  for (const regex::Regex& re : res)
    for (size_t c = 0; c < header.size(); ++c)
      if (!header[c].empty() && re.search(header[c])) return c;
  return std::nullopt;
}

const CompiledSyn& _compiled() {
  static const CompiledSyn c;
  return c;
}

std::optional<size_t> _syn_index(std::string_view key) {
  for (size_t i = 0; i < SYN.size(); ++i)
    if (SYN[i].key == key) return i;
  return std::nullopt;
}

std::vector<std::string> _texts(const rd_io::Row& row) {
  std::vector<std::string> out;
  out.reserve(row.size());
  for (const rd_io::CellValue& c : row) out.push_back(rd_io::cell_str(c));
  return out;
}

bool _has(const Cols& cols, std::string_view key) {
  auto it = cols.find(std::string(key));
  return it != cols.end() && it->second.has_value();
}

// The header text of a matched key as the user reads it: runs of whitespace (line breaks of
// a wrapped header cell included) become one blank, the ends are trimmed.
std::string _header_label(const std::vector<std::string>& header, const Cols& cols, std::string_view key) {
  auto it = cols.find(std::string(key));
  if (it == cols.end() || !it->second || *it->second >= header.size()) return std::string(key);
  std::string out;
  bool gap = false;
  for (char32_t cp : text::decode(text::trim(header[*it->second]))) {
    if (text::is_space(cp)) {
      gap = true;
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    text::append_utf8(out, cp);
  }
  return out;
}

}  // namespace

std::string kind_cn(SheetKind kind) { return std::string(KIND_CN[static_cast<size_t>(kind)].cn); }

std::string_view kind_key(SheetKind kind) { return KIND_CN[static_cast<size_t>(kind)].key; }

std::optional<size_t> Detection::col(std::string_view key) const {
  auto it = cols.find(std::string(key));
  return it == cols.end() ? std::nullopt : it->second;
}

std::optional<size_t> detail::match(const std::vector<std::string>& header, std::string_view key) {
  auto idx = _syn_index(key);
  if (!idx) return std::nullopt;
  const CompiledSyn& syn = _compiled();
  if (auto c = _first_hit(syn.patterns[*idx], header)) return c;
  // Second pass over the plain texts, only when the exact names found nothing.
  std::vector<std::string> plain;
  plain.reserve(header.size());
  bool changed = false;
  for (const std::string& h : header) {
    plain.push_back(_plain_header(h));
    changed = changed || plain.back() != h;
  }
  if (changed)
    if (auto c = _first_hit(syn.patterns[*idx], plain)) return c;
  // Last-resort names (a line counter "序号") never outrank a real column of the key.
  if (auto c = _first_hit(syn.fallback[*idx], header)) return c;
  return std::nullopt;
}

Cols map_cols(const std::vector<std::string>& header, const std::vector<std::string_view>& keys) {
  Cols cols;
  for (std::string_view k : keys) cols[std::string(k)] = detail::match(header, k);
  return cols;
}

Cols map_cols(const std::vector<std::string>& header) {
  Cols cols;
  for (const Synonyms& s : SYN) cols[std::string(s.key)] = detail::match(header, s.key);
  return cols;
}

int detail::score_header(const rd_io::Row& row) {
  static const regex::Regex number_like(R"(-?[\d.,%]+)");
  int nonempty = 0, texty = 0;
  for (const rd_io::CellValue& c : row) {
    std::string t = rd_io::cell_str(c);
    if (t.empty()) continue;
    ++nonempty;
    if (!number_like.full_match(t) && text::count(t) <= 14) ++texty;
  }
  return nonempty < 3 ? 0 : texty;
}

namespace {

// Whether a row names a summary, an account and an amount, its words read without blanks ("摘 要",
// "科 目", "借 方"): the header of a printed voucher, whose title rows above it ("参考信息：",
// "业务日期：…", "凭证字号：…") may hold more short texts.
bool _names_voucher_columns(const rd_io::Row& row) {
  static const regex::Regex blanks(R"(\s+)");
  std::vector<std::string> texts = _texts(row);
  for (std::string& t : texts) t = blanks.replace_all(t, "");
  auto has = [&](std::string_view key) { return detail::match(texts, key).has_value(); };
  return has("summary") && (has("acc_name") || has("acc_code")) && (has("debit") || has("credit") || has("amount"));
}

}  // namespace

size_t find_header(const std::vector<rd_io::Row>& rows, size_t limit) {
  size_t best = 0;
  int best_score = 0;
  std::optional<size_t> voucher_like;
  for (size_t i = 0; i < rows.size() && i < limit; ++i) {
    int s = detail::score_header(rows[i]);
    if (s > best_score) {
      best_score = s;
      best = i;
    }
    if (!voucher_like && s > 0 && _names_voucher_columns(rows[i])) voucher_like = i;
  }
  if (voucher_like && *voucher_like != best && !_names_voucher_columns(rows[best])) return *voucher_like;
  return best;
}

std::optional<std::vector<std::string>> merge_two_layer(const std::vector<rd_io::Row>& rows, size_t hi) {
  if (hi + 1 >= rows.size() || rows[hi].empty() || rows[hi + 1].empty()) return std::nullopt;
  std::vector<std::string> top = _texts(rows[hi]);
  std::vector<std::string> next = _texts(rows[hi + 1]);

  std::optional<size_t> first, last;
  for (size_t i = 0; i < top.size(); ++i) {
    if (top[i].empty()) continue;
    if (!first) first = i;
    last = i;
  }
  if (!first) return std::nullopt;
  bool hole = false;
  for (size_t i = *first; i < *last && !hole; ++i) hole = top[i].empty();
  // A top row without gaps between its labels is an ordinary header, not an upper layer.
  if (!hole) return std::nullopt;

  size_t width = std::max(top.size(), next.size());
  top.resize(width);
  next.resize(width);

  std::vector<std::string> merged;
  merged.reserve(width);
  std::string carried;  // never reset: a group label covers every later column
  for (size_t i = 0; i < width; ++i) {
    if (!top[i].empty()) carried = top[i];
    const std::string& lower = next[i];
    if (!lower.empty() && !carried.empty() && lower != carried)
      merged.push_back(carried + lower);
    else if (!lower.empty())
      merged.push_back(lower);
    else if (!top[i].empty())
      merged.push_back(top[i]);
    else
      merged.push_back(carried);
  }
  return merged;
}

int detail::recognized(const std::vector<std::string>& header) {
  int n = 0;
  for (const Synonyms& s : SYN)
    if (detail::match(header, s.key)) ++n;
  return n;
}

namespace {

// Whether some kind finds all its required keys in the header.
bool _fits_a_kind(const std::vector<std::string>& header) {
  for (const Kind& k : KINDS)
    if (std::all_of(k.required.begin(), k.required.end(),
                    [&](std::string_view key) { return detail::match(header, key).has_value(); }))
      return true;
  return false;
}

}  // namespace

std::vector<Candidate> header_candidates(const std::vector<rd_io::Row>& rows) {
  std::vector<Candidate> out;
  size_t hi = find_header(rows);
  out.push_back({hi < rows.size() ? _texts(rows[hi]) : std::vector<std::string>{}, hi});
  const int single = detail::recognized(out[0].header);
  if (auto merged = merge_two_layer(rows, hi)) {
    if (detail::recognized(*merged) > single) out.push_back({std::move(*merged), hi + 1});
  }
  // The names may stand in an upper row over merged cells while the lower row, with more
  // labels, was found as the header. Merging prefixes the lower labels ("借方" becomes
  // "期初余额借方"), so the lower row's own keys are lost: an equal count means the upper row
  // brought as many keys as the merge cost, and the kinds' scores then decide.
  // A trial balance writes 期初 / 本期发生 / 余额 over 方向 / 金额 / 借方 / 贷方: the lower row
  // alone names amounts of no kind, the merge brings the account columns that make it one.
  if (hi > 0) {
    if (auto merged = merge_two_layer(rows, hi - 1)) {
      const int n = detail::recognized(*merged);
      if (n > 0 && (n >= single || (!_fits_a_kind(out[0].header) && _fits_a_kind(*merged))))
        out.push_back({std::move(*merged), hi});
    }
  }
  return out;
}

namespace {

// Some exports head the account code "科目" (or "会计科目") and put only the leaf name under
// "科目名称". A column so headed whose values are mostly codes (digits, optionally with level
// dots) is the code column; the name is then looked for in the other columns.
void _code_in_account_column(const rd_io::Sheet& sheet, Detection& det) {
  if (_has(det.cols, "acc_code")) return;
  static const regex::Regex blanks(R"(\s+)");
  static const regex::Regex code(R"(^[0-9]+(\.[0-9]+)*$)");
  for (size_t c = 0; c < det.header.size(); ++c) {
    const std::string h = blanks.replace_all(det.header[c], "");
    if (h != "科目" && h != "会计科目") continue;
    size_t values = 0, codes = 0;
    for (size_t r = det.hi + 1; r < sheet.rows.size() && values < 500; ++r) {
      if (c >= sheet.rows[r].size()) continue;
      const std::string t = rd_io::cell_str(sheet.rows[r][c]);
      if (t.empty()) continue;
      ++values;
      if (code.full_match(t)) ++codes;
    }
    if (values == 0 || codes * 2 <= values) continue;
    det.cols["acc_code"] = c;
    det.code_from_values = true;
    det.why += "/" + _header_label(det.header, det.cols, "acc_code");
    if (det.col("acc_name") == c) {
      std::vector<std::string> others = det.header;
      others[c].clear();
      det.cols["acc_name"] = detail::match(others, "acc_name");
    }
    return;
  }
}

}  // namespace

Detection detect(const rd_io::Sheet& sheet) {
  Detection det;
  if (sheet.rows.empty()) {
    det.why = "空表";
    return det;
  }
  std::vector<Candidate> cands = header_candidates(sheet.rows);

  // Name hints may sit in the sheet name, the file name or the title lines above the header.
  std::vector<std::string> pieces = {sheet.name, sheet.src};
  for (size_t r = 0; r <= cands[0].hi && r < sheet.rows.size(); ++r)
    for (const rd_io::CellValue& c : sheet.rows[r]) pieces.push_back(rd_io::cell_str(c));
  const std::string context = text::join(pieces, " ");

  std::optional<Detection> best;
  for (const Candidate& cand : cands) {
    Cols cols = map_cols(cand.header);
    // A 客户 or 往来单位 column alone is in any list of clients; a contract register also says
    // so in its headers.
    const bool contract_like =
        _has(cols, "contract") || std::any_of(cand.header.begin(), cand.header.end(), [](const std::string& h) {
          return h.find("合同") != std::string::npos || h.find("委托") != std::string::npos;
        });
    for (const Kind& k : KINDS) {
      if (!std::all_of(k.required.begin(), k.required.end(), [&](std::string_view key) { return _has(cols, key); }))
        continue;
      if (k.kind == SheetKind::Contract && !contract_like) continue;
      // The reason names the file's own header texts, in key order, never the internal keys.
      std::vector<std::string> hit;
      for (std::string_view key : k.required) hit.push_back(_header_label(cand.header, cols, key));
      int nopt = 0;
      for (std::string_view key : k.optional) {
        if (_has(cols, key)) {
          ++nopt;
          hit.push_back(_header_label(cand.header, cols, key));
        }
      }
      int nhint = 0;
      for (std::string_view h : k.hints)
        if (context.find(h) != std::string::npos) ++nhint;
      int score = 10 * static_cast<int>(k.required.size()) + 3 * nopt + 4 * nhint;
      if (!best || score > best->score) {
        Detection d;
        d.kind = k.kind;
        d.why = "命中列：" + text::join(hit, "/");
        d.cols = cols;
        d.hi = cand.hi;
        d.header = cand.header;
        d.score = score;
        best = std::move(d);
      }
    }
  }

  if (!best) {
    det.why = "未命中任何一类的必需列";
    det.hi = cands[0].hi;
    det.header = cands[0].header;
    return det;
  }
  if (best->kind == SheetKind::Voucher || best->kind == SheetKind::Kmye) _code_in_account_column(sheet, *best);
  if (best->kind == SheetKind::Voucher && !_has(best->cols, "debit") && !_has(best->cols, "credit") &&
      !_has(best->cols, "amount")) {
    best->kind = SheetKind::Unknown;
    best->why = "有摘要但没有任何金额列";
  }
  return *best;
}

bool is_data_row(const rd_io::Row& row) {
  static const regex::Regex total_row(R"(合\s*计|小\s*计|累\s*计|本期合计|本年累计|承前页|过次页)");
  // Only a text cell can read as blank or hold a total-row word: numbers, dates and booleans
  // always print as ASCII without spaces at the ends. In the lead they stand as one '#', which
  // keeps two texts around them apart, as their printed digits would.
  auto blank = [](const rd_io::CellValue& c) { return c.is_empty() || (c.is_text() && text::is_blank(c.as_text())); };
  if (std::all_of(row.begin(), row.end(), blank)) return false;
  // Every total-row word ends in 计 or 页 and starts with 合, 小, 累, 承 or 过: a lead without both
  // kinds needs no search. That passes over the many "计提…" summaries of a journal.
  // One pass over each lead text, looking at the lead bytes of those characters only (E5..E9; a
  // lead byte is never inside another character, so a hit is where find would hit).
  bool has_end = false, has_start = false;
  for (size_t c = 0; c < row.size() && c < 3 && !(has_end && has_start); ++c) {
    if (!row[c].is_text()) continue;
    const std::string_view raw = row[c].as_text();
    for (size_t i = 0; i + 3 <= raw.size(); ++i) {
      const auto b = static_cast<unsigned char>(raw[i]);
      if (b < 0xE5 || b > 0xE9) continue;
      const uint32_t ch = b << 16 | static_cast<unsigned char>(raw[i + 1]) << 8 | static_cast<unsigned char>(raw[i + 2]);
      switch (ch) {
        case 0xE8AEA1:  // 计
        case 0xE9A1B5:  // 页
          has_end = true;
          break;
        case 0xE59088:  // 合
        case 0xE5B08F:  // 小
        case 0xE7B4AF:  // 累
        case 0xE689BF:  // 承
        case 0xE8BF87:  // 过
          has_start = true;
          break;
        default:
          break;
      }
    }
  }
  if (!has_end || !has_start) return true;
  std::string lead;
  for (size_t c = 0; c < row.size() && c < 3; ++c) {
    if (row[c].is_text()) lead += rd_io::cell_str(row[c]);
    else if (!row[c].is_empty()) lead += '#';
  }
  return !total_row.search(lead);
}

std::vector<const rd_io::Row*> data_rows(const rd_io::Sheet& sheet, const Detection& det) {
  std::vector<const rd_io::Row*> out;
  out.reserve(sheet.rows.size() - std::min(sheet.rows.size(), det.hi + 1));
  for (size_t r = det.hi + 1; r < sheet.rows.size(); ++r)
    if (is_data_row(sheet.rows[r])) out.push_back(&sheet.rows[r]);
  return out;
}

const rd_io::CellValue& get(const rd_io::Row& row, const Detection& det, std::string_view key) {
  static const rd_io::CellValue empty_text = rd_io::CellValue::text("");
  std::optional<size_t> c = det.col(key);
  if (!c || *c >= row.size()) return empty_text;
  return row[*c];
}

}  // namespace rd_adapters
