// Looks inside a written .xlsx for layout facts a value reader does not give: cell values by
// reference, merged ranges, column widths, row heights and the style of each cell (font, fill,
// number format, border, alignment). Small workbooks only; for tests.
#pragma once
#include <zip.h>

#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace xlsx_layout {

inline std::string entry(const std::string& path, const std::string& name) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) throw std::runtime_error("cannot open " + path);
  zip_stat_t st;
  std::string out;
  if (zip_stat(z, name.c_str(), 0, &st) == 0) {
    zip_file_t* f = zip_fopen(z, name.c_str(), 0);
    out.resize(st.size);
    if (f) {
      zip_fread(f, out.data(), st.size);
      zip_fclose(f);
    }
  }
  zip_close(z);
  return out;
}

inline std::string unescape(std::string s) {
  const std::pair<const char*, const char*> ents[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : ents) {
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
      s.replace(pos, std::string(from).size(), to);
      pos += std::string(to).size();
    }
  }
  return s;
}

inline std::vector<std::string> all(const std::string& text, const std::string& pattern, int group = 1) {
  std::vector<std::string> out;
  std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[group].str());
  return out;
}

inline std::string attr(const std::string& tag, const std::string& name) {
  std::smatch m;
  std::regex re("\\b" + name + "=\"([^\"]*)\"");
  return std::regex_search(tag, m, re) ? m[1].str() : "";
}

struct Style {
  double size = 0;
  bool bold = false;
  std::string font_color;  // "FF808080", "" for the default
  std::string font_name;
  std::string fill;        // "FFF2F2F2", "" for none
  std::string num_format;  // "" for General
  bool border = false;     // thin on all four sides
  std::string halign;      // "", "center", "right", "left"
  bool wrap = false;
};

struct Cell {
  std::string value;  // shared strings resolved; numbers as stored
  bool is_text = false;
  Style style;
};

class Book {
 public:
  explicit Book(const std::string& path, const std::string& sheet = "xl/worksheets/sheet1.xml") {
    ws_ = entry(path, sheet);
    workbook_ = entry(path, "xl/workbook.xml");
    auto sst = entry(path, "xl/sharedStrings.xml");
    for (const auto& si : all(sst, "<si>([\\s\\S]*?)</si>")) {
      std::string t;
      for (const auto& part : all(si, "<t[^>]*>([\\s\\S]*?)</t>")) t += part;
      strings_.push_back(unescape(t));
    }
    read_styles(entry(path, "xl/styles.xml"));
    std::regex cell_re("<c ([^>]*?)(/>|>([\\s\\S]*?)</c>)");
    for (auto it = std::sregex_iterator(ws_.begin(), ws_.end(), cell_re); it != std::sregex_iterator(); ++it) {
      std::string head = (*it)[1].str(), inner = (*it)[3].str();
      Cell c;
      std::string s = attr(head, "s");
      int xf = s.empty() ? 0 : std::stoi(s);
      if (xf < static_cast<int>(xfs_.size())) c.style = xfs_[xf];
      auto v = all(inner, "<v>([\\s\\S]*?)</v>");
      if (attr(head, "t") == "s" && !v.empty()) {
        c.value = strings_.at(std::stoul(v[0]));
        c.is_text = true;
      } else if (!v.empty()) {
        c.value = v[0];
      }
      cells_[attr(head, "r")] = c;
    }
  }

  bool has(const std::string& ref) const { return cells_.count(ref) > 0; }
  const Cell& at(const std::string& ref) const {
    static const Cell none;
    auto it = cells_.find(ref);
    return it == cells_.end() ? none : it->second;
  }
  std::string value(const std::string& ref) const { return at(ref).value; }
  double number(const std::string& ref) const { return std::stod(at(ref).value); }
  const Style& style(const std::string& ref) const { return at(ref).style; }

  std::vector<std::string> merges() const { return all(ws_, "<mergeCell ref=\"([^\"]+)\""); }
  std::vector<std::string> sheet_names() const { return all(workbook_, "<sheet name=\"([^\"]+)\""); }
  bool grid_hidden() const { return ws_.find("showGridLines=\"0\"") != std::string::npos; }
  // Width of a column counted from 1, nullopt when not set.
  std::optional<double> width(int col) const {
    std::regex re("<col min=\"(\\d+)\" max=\"(\\d+)\" width=\"([0-9.]+)\"");
    for (auto it = std::sregex_iterator(ws_.begin(), ws_.end(), re); it != std::sregex_iterator(); ++it)
      if (std::stoi((*it)[1]) <= col && col <= std::stoi((*it)[2])) return std::stod((*it)[3]) - 0.7109375;
    return std::nullopt;
  }
  std::optional<double> height(int row) const {
    std::smatch m;
    std::regex re("<row r=\"" + std::to_string(row) + "\"[^>]*\\bht=\"([0-9.]+)\"");
    if (std::regex_search(ws_, m, re)) return std::stod(m[1]);
    return std::nullopt;
  }
  // Largest row number holding a cell.
  int last_row() const {
    int last = 0;
    for (const auto& r : all(ws_, "<row r=\"(\\d+)\"")) last = std::max(last, std::stoi(r));
    return last;
  }
  const std::string& sheet_xml() const { return ws_; }

 private:
  void read_styles(const std::string& xml) {
    std::map<int, std::string> fmts;
    for (const auto& tag : all(xml, "(<numFmt [^>]*>)")) fmts[std::stoi(attr(tag, "numFmtId"))] = unescape(attr(tag, "formatCode"));
    std::vector<Style> fonts;
    for (const auto& f : all(xml, "<font>([\\s\\S]*?)</font>")) {
      Style s;
      auto sz = all(f, "<sz val=\"([0-9.]+)\"");
      if (!sz.empty()) s.size = std::stod(sz[0]);
      s.bold = f.find("<b/>") != std::string::npos;
      auto col = all(f, "<color rgb=\"([0-9A-F]+)\"");
      if (!col.empty()) s.font_color = col[0];
      auto name = all(f, "<name val=\"([^\"]+)\"");
      if (!name.empty()) s.font_name = name[0];
      fonts.push_back(s);
    }
    std::vector<std::string> fills;
    for (const auto& f : all(xml, "<fill>([\\s\\S]*?)</fill>")) {
      auto fg = all(f, "<fgColor rgb=\"([0-9A-F]+)\"");
      fills.push_back(f.find("solid") != std::string::npos && !fg.empty() ? fg[0] : "");
    }
    std::vector<bool> borders;
    for (const auto& b : all(xml, "<border>([\\s\\S]*?)</border>"))
      borders.push_back(all(b, "style=\"thin\"", 0).size() == 4);
    auto xfs_block = all(xml, "<cellXfs[^>]*>([\\s\\S]*?)</cellXfs>");
    if (xfs_block.empty()) return;
    std::regex xf_re("<xf ([^>]*?)(/>|>([\\s\\S]*?)</xf>)");
    const std::string& blk = xfs_block[0];
    for (auto it = std::sregex_iterator(blk.begin(), blk.end(), xf_re); it != std::sregex_iterator(); ++it) {
      std::string head = (*it)[1].str(), inner = (*it)[3].str();
      Style s = fonts.at(std::stoi(attr(head, "fontId")));
      s.fill = fills.at(std::stoi(attr(head, "fillId")));
      s.border = borders.at(std::stoi(attr(head, "borderId")));
      int nf = std::stoi(attr(head, "numFmtId"));
      if (fmts.count(nf)) s.num_format = fmts[nf];
      else if (nf == 10) s.num_format = "0.00%";
      else if (nf == 4) s.num_format = "#,##0.00";
      auto al = all(inner, "(<alignment [^>]*>)");
      if (!al.empty()) {
        s.halign = attr(al[0], "horizontal");
        s.wrap = attr(al[0], "wrapText") == "1";
      }
      xfs_.push_back(s);
    }
  }

  std::string ws_, workbook_;
  std::vector<std::string> strings_;
  std::vector<Style> xfs_;
  std::map<std::string, Cell> cells_;
};

}  // namespace xlsx_layout
