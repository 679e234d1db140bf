// Layout facts of a written .xlsx (merges, widths, heights, per-cell style) for the workbook
// tests of this folder. Values are read back with rd_io's own reader; this only looks at XML.
#pragma once
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>


namespace xlsx_peek {

inline std::string member(const std::filesystem::path& book, const std::string& name) {
  int err = 0;
  zip_t* z = zip_open(book.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(z, nullptr) << "cannot open " << book;
  if (!z) return "";
  std::string out;
  if (zip_file_t* f = zip_fopen(z, name.c_str(), 0)) {
    char buf[8192];
    for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    zip_fclose(f);
  } else {
    ADD_FAILURE() << "no member " << name << " in " << book;
  }
  zip_close(z);
  return out;
}

// Value of attribute `name` in the tag text, or "".
inline std::string attr(const std::string& tag, const std::string& name) {
  const std::string key = " " + name + "=\"";
  size_t p = tag.find(key);
  if (p == std::string::npos) return "";
  p += key.size();
  return tag.substr(p, tag.find('"', p) - p);
}

// Every element <name ...>...</name> or <name .../>, as whole texts, in document order.
inline std::vector<std::string> elements(const std::string& xml, const std::string& name) {
  std::vector<std::string> out;
  const std::string open = "<" + name;
  for (size_t p = 0; (p = xml.find(open, p)) != std::string::npos;) {
    const char next = xml[p + open.size()];
    if (next != ' ' && next != '>' && next != '/') {
      p += open.size();
      continue;
    }
    const size_t gt = xml.find('>', p);
    const size_t end = xml[gt - 1] == '/' ? gt + 1 : xml.find("</" + name + ">", gt) + name.size() + 3;
    out.push_back(xml.substr(p, end - p));
    p = end;
  }
  return out;
}

struct Xf {
  std::string font;
  double size = 0;
  bool bold = false;
  std::string color;  // font colour as written ("FF808080"), "" for the default
  bool border = false;
  std::string fill;   // solid fill colour ("FFF2F2F2"), "" for none
  std::string num_fmt;
  std::string halign, valign;
  bool wrap = false;
};

struct Book {
  std::string sheet_xml, workbook_xml;
  std::map<std::string, int> style_of;  // cell ref -> xf index
  std::set<std::string> merges;
  std::vector<std::pair<int, double>> widths;  // first column (1-based) -> width
  std::map<int, double> heights;               // row (1-based) -> height
  std::vector<Xf> xfs;

  explicit Book(const std::filesystem::path& path) {
    sheet_xml = member(path, "xl/worksheets/sheet1.xml");
    workbook_xml = member(path, "xl/workbook.xml");
    for (const auto& c : elements(sheet_xml, "c")) style_of[attr(c, "r")] = std::atoi(attr(c, "s").c_str());
    for (const auto& m : elements(sheet_xml, "mergeCell")) merges.insert(attr(m, "ref"));
    for (const auto& c : elements(sheet_xml, "col"))
      widths.emplace_back(std::stoi(attr(c, "min")), std::stod(attr(c, "width")));
    for (const auto& r : elements(sheet_xml, "row"))
      if (!attr(r, "ht").empty()) heights[std::stoi(attr(r, "r"))] = std::stod(attr(r, "ht"));

    const std::string styles = member(path, "xl/styles.xml");
    std::map<std::string, std::string> fmts;
    for (const auto& f : elements(styles, "numFmt")) fmts[attr(f, "numFmtId")] = attr(f, "formatCode");
    const auto fonts = elements(elements(styles, "fonts").at(0), "font");
    const auto borders = elements(elements(styles, "borders").at(0), "border");
    const auto fills = elements(elements(styles, "fills").at(0), "fill");
    for (const auto& x : elements(elements(styles, "cellXfs").at(0), "xf")) {
      Xf xf;
      const std::string& font = fonts.at(std::stoul(attr(x, "fontId")));
      xf.bold = font.find("<b/>") != std::string::npos;
      xf.size = std::stod(attr(elements(font, "sz").at(0), "val"));
      xf.font = attr(elements(font, "name").at(0), "val");
      const auto color = elements(font, "color");
      if (!color.empty()) xf.color = attr(color[0], "rgb");
      xf.border = borders.at(std::stoul(attr(x, "borderId"))).find("style=\"thin\"") != std::string::npos;
      const std::string& fill = fills.at(std::stoul(attr(x, "fillId")));
      if (fill.find("solid") != std::string::npos) xf.fill = attr(elements(fill, "fgColor").at(0), "rgb");
      xf.num_fmt = fmts.count(attr(x, "numFmtId")) ? fmts[attr(x, "numFmtId")] : "";
      const auto al = elements(x, "alignment");
      if (!al.empty()) {
        xf.halign = attr(al[0], "horizontal");
        xf.valign = attr(al[0], "vertical");
        xf.wrap = attr(al[0], "wrapText") == "1";
      }
      xfs.push_back(xf);
    }
  }

  bool has(const std::string& ref) const { return style_of.count(ref) > 0; }
  // The style of a written cell; a default (borderless) Xf for a cell never written.
  Xf style(const std::string& ref) const {
    auto it = style_of.find(ref);
    return it == style_of.end() ? Xf{} : xfs.at(it->second);
  }
  double width(int col) const {
    for (const auto& [c, w] : widths)
      if (c == col) return w;
    return 0.0;
  }
};

// libxlsxwriter stores a width w as the pixel-rounded w plus the cell padding (about 5/7).
inline void expect_width(const Book& b, int col, double w) {
  EXPECT_NEAR(b.width(col), w + 5.0 / 7.0, 0.08) << "column " << col;
}

inline std::string ref(char col, int row) { return std::string(1, col) + std::to_string(row); }

}  // namespace xlsx_peek
