// Looks inside a written .xlsx for what a value reader does not give: cell values by reference
// (shared strings resolved), formulas, merged ranges, column widths, row heights and the style of
// each cell (font, fill, border, number format, alignment). Plain string scanning of the few
// members a workbook writer produces; small workbooks only, for tests.
#pragma once
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace xlsx_layout {

// Whole text of member `name`, nullopt when the archive has no such member. An archive that
// cannot be opened fails the test.
inline std::optional<std::string> find_member(const std::filesystem::path& book, const std::string& name) {
  int err = 0;
  zip_t* z = zip_open(book.c_str(), ZIP_RDONLY, &err);
  if (!z) {
    ADD_FAILURE() << "cannot open " << book << " (libzip error " << err << ")";
    return std::nullopt;
  }
  std::optional<std::string> out;
  if (zip_file_t* f = zip_fopen(z, name.c_str(), 0)) {
    out.emplace();
    char buf[8192];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
    if (n < 0) ADD_FAILURE() << "cannot read " << name << " in " << book;
    zip_fclose(f);
  }
  zip_close(z);
  return out;
}

// Whole text of member `name`; a missing member fails the test and gives "".
inline std::string member(const std::filesystem::path& book, const std::string& name) {
  auto text = find_member(book, name);
  if (!text) {
    ADD_FAILURE() << "no member " << name << " in " << book;
    return "";
  }
  return *text;
}

// The five predefined entities; &amp; last so "&amp;lt;" stays "&lt;".
inline std::string unescape(std::string s) {
  const std::pair<std::string, std::string> ents[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : ents)
    for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
  return s;
}

// Index of the '>' closing the tag that opens at `p`, skipping quoted attribute values;
// npos when the tag never closes.
inline size_t tag_end(const std::string& xml, size_t p) {
  for (char quote = 0; p < xml.size(); ++p) {
    const char ch = xml[p];
    if (quote) {
      if (ch == quote) quote = 0;
    } else if (ch == '"' || ch == '\'') {
      quote = ch;
    } else if (ch == '>') {
      return p;
    }
  }
  return std::string::npos;
}

// Value of attribute `name` in the start tag of `el` (children are not looked at), or "".
// Returned as written, entities included.
inline std::string attr(const std::string& el, const std::string& name) {
  const std::string head = el.substr(0, tag_end(el, 0));
  const std::string key = name + "=\"";
  for (size_t p = 0; (p = head.find(key, p)) != std::string::npos; p += key.size()) {
    if (p == 0 || (head[p - 1] != ' ' && head[p - 1] != '\t' && head[p - 1] != '\n' && head[p - 1] != '\r')) continue;
    const size_t from = p + key.size();
    const size_t to = head.find('"', from);
    return head.substr(from, to == std::string::npos ? std::string::npos : to - from);
  }
  return "";
}

// Every element <name ...>...</name> or <name .../>, as whole texts, in document order.
// Elements of one name are not expected to nest (true of the members read here).
inline std::vector<std::string> elements(const std::string& xml, const std::string& name) {
  std::vector<std::string> out;
  const std::string open = "<" + name, close = "</" + name + ">";
  for (size_t p = 0; (p = xml.find(open, p)) != std::string::npos;) {
    const char next = p + open.size() < xml.size() ? xml[p + open.size()] : '\0';
    if (next != ' ' && next != '>' && next != '/' && next != '\t' && next != '\n' && next != '\r') {
      p += open.size();
      continue;
    }
    const size_t gt = tag_end(xml, p);
    if (gt == std::string::npos) break;
    size_t end = gt + 1;
    if (xml[gt - 1] != '/') {
      const size_t c = xml.find(close, gt);
      if (c == std::string::npos) break;
      end = c + close.size();
    }
    out.push_back(xml.substr(p, end - p));
    p = end;
  }
  return out;
}

// Text content of every <name> element inside `el`, joined and unescaped.
inline std::string inner_text(const std::string& el, const std::string& name) {
  std::string s;
  for (const auto& t : elements(el, name)) {
    const size_t gt = tag_end(t, 0);
    if (t[gt - 1] == '/') continue;
    s += t.substr(gt + 1, t.size() - gt - 1 - name.size() - 3);
  }
  return unescape(s);
}

struct Xf {
  std::string font;     // font name
  double size = 0;      // font size in points
  bool bold = false;
  std::string color;    // font colour as written ("FF808080"), "" for the default
  std::string fill;     // colour of a solid fill ("FFF2F2F2"), "" for none
  bool solid = false;   // a solid fill of any colour
  bool border = false;  // a thin line on at least one side
  bool boxed = false;   // thin lines on all four sides
  std::string num_fmt;  // format code, "" for General
  std::string halign, valign;
  bool wrap = false;
};

struct Cell {
  std::string value;  // shared strings resolved; numbers as stored
  bool is_text = false;
  bool has_formula = false;
  int xf = 0;  // index into Book::xfs
  double number() const { return std::stod(value); }
};

struct Col {
  int min = 0, max = 0;  // columns counted from 1
  double width = 0;      // as stored, padding included
};

// Codes of the predefined number formats a workbook refers to by id alone.
inline std::string builtin_num_fmt(int id) {
  switch (id) {
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 9: return "0%";
    case 10: return "0.00%";
    default: return "";
  }
}

// libxlsxwriter stores a width w as w + 5 pixels of padding at 7 pixels a unit, cut to 1/256:
// w + 182/256 for a width that is a whole number of pixels.
constexpr double kWidthPadding = 182.0 / 256.0;

struct Book {
  std::string sheet_xml, workbook_xml;
  std::map<std::string, Cell> cells;  // by reference ("B7")
  std::set<std::string> merges;       // "A1:D1"
  std::vector<Col> cols;              // in the order written
  std::map<int, double> heights;      // row (from 1) -> height, rows with one set only
  std::vector<Xf> xfs;                // cell formats, in index order

  explicit Book(const std::filesystem::path& path, const std::string& sheet = "xl/worksheets/sheet1.xml") {
    sheet_xml = member(path, sheet);
    workbook_xml = member(path, "xl/workbook.xml");
    read_styles(member(path, "xl/styles.xml"));
    std::vector<std::string> strings;  // a workbook without texts has no shared strings
    for (const auto& si : elements(find_member(path, "xl/sharedStrings.xml").value_or(""), "si"))
      strings.push_back(inner_text(si, "t"));

    for (const auto& c : elements(sheet_xml, "c")) {
      Cell cell;
      cell.xf = std::atoi(attr(c, "s").c_str());
      cell.has_formula = !elements(c, "f").empty();
      const std::string v = inner_text(c, "v");
      if (attr(c, "t") == "s") {
        cell.is_text = true;
        cell.value = strings.at(std::stoul(v));
      } else {
        cell.value = v;
      }
      cells[attr(c, "r")] = cell;
    }
    for (const auto& m : elements(sheet_xml, "mergeCell")) merges.insert(attr(m, "ref"));
    for (const auto& c : elements(sheet_xml, "col"))
      cols.push_back({std::stoi(attr(c, "min")), std::stoi(attr(c, "max")), std::stod(attr(c, "width"))});
    for (const auto& r : elements(sheet_xml, "row"))
      if (!attr(r, "ht").empty()) heights[std::stoi(attr(r, "r"))] = std::stod(attr(r, "ht"));
  }

  bool has(const std::string& ref) const { return cells.count(ref) > 0; }
  // A cell never written reads as an empty, unstyled one.
  const Cell& at(const std::string& ref) const {
    static const Cell none;
    auto it = cells.find(ref);
    return it == cells.end() ? none : it->second;
  }
  std::string value(const std::string& ref) const { return at(ref).value; }
  double number(const std::string& ref) const { return at(ref).number(); }
  // The format of a written cell; a default (borderless, unfilled) Xf for a cell never written.
  const Xf& style(const std::string& ref) const {
    static const Xf none;
    auto it = cells.find(ref);
    return it == cells.end() ? none : xfs.at(it->second.xf);
  }

  // Stored width of a column counted from 1, padding included; nullopt when not set.
  std::optional<double> stored_width(int col) const {
    for (const auto& c : cols)
      if (c.min <= col && col <= c.max) return c.width;
    return std::nullopt;
  }
  // Width of a column as the writer was asked for it (exact for whole-pixel widths).
  std::optional<double> width(int col) const {
    auto w = stored_width(col);
    if (w) *w -= kWidthPadding;
    return w;
  }

  std::vector<std::string> sheet_names() const {
    std::vector<std::string> out;
    for (const auto& s : elements(workbook_xml, "sheet")) out.push_back(unescape(attr(s, "name")));
    return out;
  }
  bool grid_hidden() const {
    for (const auto& v : elements(sheet_xml, "sheetView"))
      if (attr(v, "showGridLines") == "0") return true;
    return false;
  }
  // Largest row number the sheet lists.
  int last_row() const {
    int last = 0;
    for (const auto& r : elements(sheet_xml, "row")) last = std::max(last, std::atoi(attr(r, "r").c_str()));
    return last;
  }

 private:
  // Only the first element of a name is taken, so an absent block reads as empty.
  static std::string block(const std::string& xml, const std::string& name) {
    auto found = elements(xml, name);
    return found.empty() ? "" : found[0];
  }

  void read_styles(const std::string& styles) {
    std::map<std::string, std::string> fmts;
    for (const auto& f : elements(styles, "numFmt")) fmts[attr(f, "numFmtId")] = unescape(attr(f, "formatCode"));
    const auto fonts = elements(block(styles, "fonts"), "font");
    const auto fills = elements(block(styles, "fills"), "fill");
    const auto borders = elements(block(styles, "borders"), "border");
    for (const auto& x : elements(block(styles, "cellXfs"), "xf")) {
      Xf xf;
      const std::string& font = fonts.at(std::stoul(attr(x, "fontId")));
      for (const auto& b : elements(font, "b")) xf.bold = attr(b, "val") != "0" && attr(b, "val") != "false";
      const auto sz = elements(font, "sz");
      if (!sz.empty()) xf.size = std::stod(attr(sz[0], "val"));
      const auto name = elements(font, "name");
      if (!name.empty()) xf.font = unescape(attr(name[0], "val"));
      const auto color = elements(font, "color");
      if (!color.empty()) xf.color = attr(color[0], "rgb");

      const std::string& fill = fills.at(std::stoul(attr(x, "fillId")));
      const auto pattern = elements(fill, "patternFill");
      xf.solid = !pattern.empty() && attr(pattern[0], "patternType") == "solid";
      const auto fg = elements(fill, "fgColor");
      if (xf.solid && !fg.empty()) xf.fill = attr(fg[0], "rgb");

      const std::string& border = borders.at(std::stoul(attr(x, "borderId")));
      int thin = 0;
      for (size_t p = 0; (p = border.find("style=\"thin\"", p)) != std::string::npos; ++p) ++thin;
      xf.border = thin > 0;
      xf.boxed = thin == 4;

      const std::string id = attr(x, "numFmtId");
      xf.num_fmt = fmts.count(id) ? fmts[id] : builtin_num_fmt(std::atoi(id.c_str()));
      const auto al = elements(x, "alignment");
      if (!al.empty()) {
        xf.halign = attr(al[0], "horizontal");
        xf.valign = attr(al[0], "vertical");
        xf.wrap = attr(al[0], "wrapText") == "1";
      }
      xfs.push_back(xf);
    }
  }
};

// Checks a column's width against the one asked for: the stored width is the pixel-rounded
// width plus the cell padding (about 5/7), so it is near w + 5/7.
inline void expect_width(const Book& b, int col, double w) {
  auto stored = b.stored_width(col);
  ASSERT_TRUE(stored.has_value()) << "no width for column " << col;
  EXPECT_NEAR(*stored, w + 5.0 / 7.0, 0.08) << "column " << col;
}

// Appended rather than added: GCC 12 warns falsely (-Wrestrict) on char-string + to_string().
inline std::string ref(char col, int row) {
  std::string r(1, col);
  r += std::to_string(row);
  return r;
}

}  // namespace xlsx_layout
