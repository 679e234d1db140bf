// The command line: runs the analysis, prints a plain-text summary and writes the package.
#pragma once
#include <string>
#include <vector>

namespace rd_cli {

// Runs with the arguments (program name excluded). Returns the exit code: 0 done, 1 no voucher
// entry or a failure inside the analysis or the export, 2 arguments not accepted. A single run
// whose export succeeded puts the HTML report's path into `report` when one is given.
int main(const std::vector<std::string>& args, const std::string& prog = "quorvix-cli", std::string* report = nullptr);

// A failure told to the user: `headline` in Chinese with the path concerned
// ("导出失败：「/x/申报包」不是文件夹"), `detail` the technical text (type and message) for
// whoever supports the user. The command line and the window show both, the detail smaller.
struct Failure {
  std::string headline;
  std::string detail;
};

// Why `folder` cannot take the package, in Chinese with the path ("「…」不是文件夹",
// "没有写入权限：…"), or "" when nothing stands in the way: a missing folder is fine when its
// nearest existing parent is a writable folder.
std::string export_obstacle(const std::string& folder);
// The export into `folder` failed with `e`.
Failure export_failure(const std::exception& e, const std::string& folder);
// The analysis of `paths` failed with `e`.
Failure analysis_failure(const std::exception& e, const std::vector<std::string>& paths);

}  // namespace rd_cli
