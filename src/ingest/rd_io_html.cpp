// Tables of HTML saved under an .xls name, as some systems export them: each <table> becomes a
// sheet of text cells, in whichever of UTF-8, GBK, UTF-16 or Latin-1 shows a table.
#include <cctype>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/rd_io.h"
#include "ingest/rd_io_internal.h"
#include "util/regex.h"
#include "util/text.h"

namespace rd_io {

namespace {

// Case-insensitive search from `from`. Only the haystack is lowered, so `needle` must already be
// lower case. An empty needle, or one longer than `hay`, gives npos.
size_t ifind(std::string_view hay, std::string_view needle, size_t from) {
  auto low = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    if (low(hay[i]) != needle[0]) continue;
    size_t k = 1;
    while (k < needle.size() && low(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// A tag name ends at the end of input, at '>', at '/' or at whitespace. So "<tr>" and "<tr
// class=x>" match "tr", but "<track" does not.
bool name_ends(std::string_view s, size_t at) {
  if (at >= s.size()) return true;
  char c = s[at];
  return c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c));
}

// Next opening tag among `names` (each lower case, e.g. "td") at or after `from`. Returns the tag
// start, sets `body` to the first byte after its '>'.
size_t find_open(std::string_view s, std::initializer_list<std::string_view> names, size_t from, size_t& body) {
  // Every '<' is tried against each name in turn. A matching tag whose '>' never comes ends the
  // search with npos; later tags are not tried.
  for (size_t i = s.find('<', from); i != std::string_view::npos; i = s.find('<', i + 1)) {
    for (auto name : names) {
      // substr stops at the end of `s`, so a name cut short by the end of input fails the
      // comparison instead of reading past it.
      if (ifind(s.substr(i + 1, name.size()), name, 0) == 0 && name_ends(s, i + 1 + name.size())) {
        size_t gt = s.find('>', i);
        if (gt == std::string_view::npos) return std::string_view::npos;
        body = gt + 1;
        return i;
      }
    }
  }
  return std::string_view::npos;
}

// Next closing tag among `names` at or after `from`; sets `after` past its '>'.
size_t find_close(std::string_view s, std::initializer_list<std::string_view> names, size_t from, size_t& after) {
  // Only "</" followed by the name, optional whitespace and then '>' counts. A closing tag with
  // anything else before its '>' is passed over.
  for (size_t i = s.find("</", from); i != std::string_view::npos; i = s.find("</", i + 1)) {
    for (auto name : names) {
      size_t at = i + 2;
      if (ifind(s.substr(at, name.size()), name, 0) == 0) {
        size_t k = at + name.size();
        while (k < s.size() && std::isspace(static_cast<unsigned char>(s[k]))) ++k;
        if (k < s.size() && s[k] == '>') {
          after = k + 1;
          return i;
        }
      }
    }
  }
  return std::string_view::npos;
}

std::string html_cell_text(std::string_view raw) {
  // Text with no tag or entity skips the regex passes and only loses its outer whitespace.
  if (raw.find_first_of("<&") == std::string_view::npos) return text::trim(raw);  // plain text
  static const regex::Regex br(R"(<br\s*/?>)", regex::CASELESS);
  static const regex::Regex tag(R"(<[^>]+>)");
  // Line breaks become spaces before the other tags are removed, so "a<br>b" gives "a b" rather
  // than "ab".
  std::string s = br.replace_all(raw, " ");
  s = tag.replace_all(s, "");
  s = text::replace_all(s, "&nbsp;", " ");
  s = text::replace_all(s, "&amp;", "&");
  s = text::replace_all(s, "&lt;", "<");
  s = text::replace_all(s, "&gt;", ">");
  s = text::replace_all(s, "&quot;", "\"");
  return text::trim(s);
}

// This only picks the decoding: it is true when any '<' occurs and "table" appears anywhere, in
// any case.
bool looks_like_html_table(const std::string& s) {
  return s.find('<') != std::string::npos && ifind(s, "table", 0) != std::string::npos;
}

}  // namespace

std::vector<Sheet> detail::read_html_tables(std::string_view bytes, const std::string& src) {
  std::optional<std::string> chosen;
  // Decodings are tried as UTF-8, GBK, UTF-16, then Latin-1. The first that yields text looking
  // like a table wins. Latin-1 (k == 3) is taken whatever it shows, so `chosen` is always set
  // after the loop.
  for (int k = 0; k < 4 && !chosen; ++k) {
    std::optional<std::string> s;
    switch (k) {
      case 0: s = detail::decode_utf8(bytes); break;
      case 1: s = detail::decode_iconv(bytes, "GBK"); break;
      case 2: s = detail::decode_utf16(bytes); break;
      default: s = detail::decode_latin1(bytes);
    }
    if (s && (looks_like_html_table(*s) || k == 3)) chosen = std::move(s);
  }
  const std::string& html = *chosen;
  std::vector<Sheet> out;
  if (html.empty()) return out;
  int n = 0;
  size_t pos = 0, body = 0, after = 0, cells = 0, text_bytes = 0;
  const size_t budget = detail::text_cell_budget();
  // Each table runs from its opening tag to the first closing table tag after it. Rows and cells
  // are found the same way inside that span.
  while (find_open(html, {"table"}, pos, body) != std::string::npos) {
    size_t end = find_close(html, {"table"}, body, after);
    // A table with no closing tag stops the scan; the sheets already built are still returned.
    if (end == std::string::npos) break;
    // Every closed table is counted, including empty ones, so names follow table order and may
    // skip a number: 表1, 表3.
    ++n;
    std::string_view tbl = std::string_view(html).substr(body, end - body);
    pos = after;
    Sheet sh;
    size_t rpos = 0, rbody = 0, rafter = 0;
    while (find_open(tbl, {"tr"}, rpos, rbody) != std::string_view::npos) {
      size_t rend = find_close(tbl, {"tr"}, rbody, rafter);
      if (rend == std::string_view::npos) break;
      std::string_view tr = tbl.substr(rbody, rend - rbody);
      rpos = rafter;
      Row row;
      size_t cpos = 0, cbody = 0, cafter = 0;
      while (find_open(tr, {"td", "th"}, cpos, cbody) != std::string_view::npos) {
        size_t cend = find_close(tr, {"td", "th"}, cbody, cafter);
        if (cend == std::string_view::npos) break;
        // Rows wider than a worksheet, and tables beyond the memory budget, are refused.
        if (row.size() >= static_cast<size_t>(detail::MAX_COLS))
          throw detail::TooLarge("一行超过 " + std::to_string(detail::MAX_COLS) + " 列");
        // `cells` counts across all tables of the file, so the budget bounds the whole file, not
        // one sheet.
        if (++cells > budget) throw detail::TooLarge(detail::cells_what(budget));
        row.push_back(CellValue::text(html_cell_text(tr.substr(cbody, cend - cbody))));
        // Texts of 14 bytes or fewer are not added to `text_bytes`. Only longer ones count toward
        // MAX_TEXT_BYTES (1 GiB).
        if (row.back().as_text().size() > 14) text_bytes += row.back().as_text().size();
        if (text_bytes > detail::MAX_TEXT_BYTES)
          throw detail::TooLarge("单元格文本超过 " + std::to_string(detail::MAX_TEXT_BYTES >> 20) + " MB");
        cpos = cafter;
      }
      // A row without a single closed cell adds nothing to the sheet.
      if (row.empty()) continue;
      sh.rows.push_back(std::move(row));
    }
    // A table with no rows gives no sheet, but it still took its number in `n`.
    if (sh.rows.empty()) continue;
    sh.name = "表" + std::to_string(n);
    sh.src = src;
    out.push_back(std::move(sh));
  }
  return out;
}

}  // namespace rd_io
