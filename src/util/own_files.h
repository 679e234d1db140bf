// How the program marks the workbooks it writes, so that an export saved into a books folder is
// never read back as books: the workbook layer records the role under PROPERTY when it saves,
// and the readers' folder rules pass over files that carry it.
#pragma once
#include <string_view>

namespace own_files {

// Custom document property naming the program; its value is the file's role.
inline constexpr const char* PROPERTY = "Quorvix";
// The role of the template made to be filled in and put back among the books: read like input.
inline constexpr const char* ROLE_READ_BACK = "其他信息表";
// The to-confirm list, whose editable columns are filled in and put back: read as decisions.
inline constexpr const char* ROLE_TODO = "待确认凭证清单";

// The carry-forward workbook a package hands the next year: never books, read back on purpose.
inline constexpr const char* ROLE_CARRY = "结转下年信息";

// Whether a file of this role is read when it stands among the books.
inline bool read_back(std::string_view role) { return role == ROLE_READ_BACK || role == ROLE_TODO; }

// Whether a role is one this program writes: a fixed role, the stem of one of the package's file
// names (the default role; kept to its first 60 characters), or the stem of the file that carries
// it. A mark with any other value was not put there by this program as it is.
inline bool known_role(std::string_view role, std::string_view file_stem) {
  if (role.empty()) return false;
  if (read_back(role) || role == "客户汇总" || role == "?" || role == file_stem) return true;
  if (file_stem.substr(0, role.size()) == role && role.size() >= 60) return true;  // a long stem, cut
  static constexpr std::string_view PREFIXES[] = {
      "A107012_", "研发费用口径差异说明_", "费用分配说明_", "风险体检报告_", "留存备查资料清单_", "2021版研发支出辅助账", "研发费用归集报告_",
  };
  for (std::string_view p : PREFIXES)
    if (role.substr(0, p.size()) == p) return true;
  // A ledger: "{code}_{name}_{费用化|资本化}", a number in brackets when the name repeats.
  return role.find("_费用化") != std::string_view::npos || role.find("_资本化") != std::string_view::npos;
}

}  // namespace own_files
