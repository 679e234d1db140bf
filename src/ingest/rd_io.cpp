// Which reader takes a file, and which files of a folder are read: the dispatch over the readers
// (by extension, with fallbacks for workbooks under the wrong name), the reasons a file went
// unread, and the program's own workbooks passed over. The readers live in rd_io_xlsx.cpp,
// rd_io_xls.cpp, rd_io_csv.cpp and rd_io_html.cpp; the cell model in rd_io_cells.cpp.
#include "ingest/rd_io.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/rd_io_internal.h"
#include "util/own_files.h"
#include "util/progress.h"
#include "util/text.h"
#include "util/text_path.h"

namespace fs = std::filesystem;

namespace rd_io {

namespace detail {

std::string base_name(const std::string& path) { return text::path_str(text::to_path(path).filename()); }

}  // namespace detail

std::string display_name(std::string_view raw) {
  std::string s;
  if (text::valid_utf8(raw)) {
    s = std::string(raw);
  } else if (auto gbk = detail::gb18030_text(raw)) {
    s = std::move(*gbk);  // a name made on a Chinese Windows, copied over as it was
  } else {
    s = text::encode(text::decode(raw));
  }
  for (char& c : s)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return s;
}

std::string too_large(const std::string& what) { return "超过读取上限（" + what + "）"; }

namespace {

std::string shown_name(std::string_view raw) { return display_name(raw); }

std::vector<Sheet> read_file_raw(const std::string& path, Unread* why) {
  // What the readers said, the most telling reason kept: a lock, then a size guard.
  bool encrypted = false;
  std::optional<std::string> large, refused;
  auto heard = [&](const std::exception& e) {
    if (dynamic_cast<const detail::Encrypted*>(&e)) encrypted = true;
    else if (auto* t = dynamic_cast<const detail::TooLarge*>(&e); t && !large) large = t->what_cn;
    else if (auto* r = dynamic_cast<const detail::Refused*>(&e); r && !refused) refused = r->what_cn;
    else if (dynamic_cast<const std::bad_alloc*>(&e) && !large) large = "内存不足";  // no fault of the file's kind
  };
  auto explain = [&] {
    if (!why) return;
    if (encrypted) why->reason = ENCRYPTED, why->why = UnreadWhy::Encrypted;
    else if (large) why->reason = too_large(*large), why->why = UnreadWhy::TooLarge;
    else if (refused) why->reason = *refused, why->why = UnreadWhy::NotATable;
    else why->reason = NOT_A_TABLE, why->why = UnreadWhy::NotATable;
  };
  if (detail::read_refused(path)) {
    if (why) why->reason = NO_PERMISSION, why->why = UnreadWhy::NoPermission;
    return {};
  }
  std::string ext = text::ascii_lower(text::path_str(text::to_path(path).extension()));
  if (ext == ".csv" || ext == ".txt") {
    try {
      return detail::read_csv(path);
    } catch (const std::exception& e) {
      heard(e);
    }
    explain();
    return {};
  }
  if (ext == ".xlsx" || ext == ".xlsm") {
    try {
      return detail::read_xlsx(path);
    } catch (const std::exception& e) {
      heard(e);  // a BIFF or HTML workbook under the wrong name is still read below
    }
  }
  if (ext == ".xls" || ext == ".xlsx" || ext == ".xlsm" || ext.empty()) {
    try {
      return detail::read_xls(path);
    } catch (const std::exception& e) {
      heard(e);
    }
    try {
      detail::FileBytes file(path);
      auto sheets = detail::read_html_tables(file.view(), detail::base_name(path));
      if (!sheets.empty()) return sheets;
    } catch (const std::exception& e) {
      heard(e);
    }
  }
  explain();
  return {};
}

}  // namespace

std::vector<Sheet> read_file(const std::string& path, Unread& why) {
  auto sheets = read_file_raw(path, &why);
  for (auto& sh : sheets) {
    if (!text::valid_utf8(sh.src) || sh.src.find_first_of("\r\n\t") != std::string::npos) sh.src = shown_name(sh.src);
    if (!text::valid_utf8(sh.name) || sh.name.find_first_of("\r\n\t") != std::string::npos) sh.name = shown_name(sh.name);
  }
  return sheets;
}

std::vector<Sheet> read_file(const std::string& path, std::string* why) {
  Unread note;
  auto sheets = read_file(path, note);
  if (why) *why = note.reason;
  return sheets;
}

std::vector<Sheet> read_paths(const std::vector<std::string>& paths, ReadNotes* notes) {
  std::vector<std::string> files;
  for (const auto& p : paths) {
    try {
      std::error_code ec;
      const fs::path dir = text::to_path(p);
      if (fs::is_directory(dir, ec)) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir, ec)) {
          std::string name = text::path_str(e.path().filename());
          std::error_code ec2;
          if (!fs::is_regular_file(e.path(), ec2)) continue;
          std::string ext = text::ascii_lower(text::path_str(e.path().extension()));
          if (std::find(SUPPORTED.begin(), SUPPORTED.end(), ext) == SUPPORTED.end()) continue;
          if (text::starts_with(name, "~$")) continue;
          names.push_back(name);
        }
        std::sort(names.begin(), names.end());  // UTF-8 byte order is code-point order
        for (const auto& n : names) files.push_back(text::path_str(dir / text::to_path(n)));
      } else if (fs::is_regular_file(dir, ec)) {
        files.push_back(p);
      }
    } catch (...) {
      // an unlistable folder contributes nothing
    }
  }
  std::vector<Sheet> out;
  for (const auto& f : files) {
    const std::string shown = shown_name(detail::base_name(f));
    // The program's own workbooks are its output, never books; the template is made to come back.
    const std::string ext = text::ascii_lower(text::path_str(text::to_path(f).extension()));
    // Also an output the user saved again as .xls: the mark goes along as a document property.
    std::string role = ext == ".xlsx" || ext == ".xlsm" ? own_role(f) : ext == ".xls" ? detail::own_role_xls(f) : "";
    if (role == own_files::ROLE_CARRY) {
      if (notes) notes->carry.push_back(f);
      continue;
    }
    if (!role.empty() && !own_files::read_back(role)) {
      if (own_files::known_role(role, text::path_str(text::to_path(f).stem()))) {
        if (notes) notes->own.push_back(shown);
        continue;
      }
      // A mark this program never writes: the file is read as books, and the user is told.
      if (notes) notes->marked.push_back(shown);
      role.clear();
    }
    progress::reading(shown, 0);
    Unread why{shown, NOT_A_TABLE};
    try {
      auto sheets = read_file(f, why);
      if (sheets.empty() && notes) notes->unread.push_back(std::move(why));
      for (auto& s : sheets) {
        s.role = role;
        out.push_back(std::move(s));
      }
    } catch (const std::bad_alloc&) {
      if (notes) notes->unread.push_back({shown, too_large("内存不足"), UnreadWhy::TooLarge});
    } catch (...) {
      if (notes) notes->unread.push_back({shown, NOT_A_TABLE});
    }
  }
  return out;
}

}  // namespace rd_io
