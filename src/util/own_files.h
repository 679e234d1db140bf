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

}  // namespace own_files
