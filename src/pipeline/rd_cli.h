// The command line: runs the analysis, prints a plain-text summary and writes the package.
#pragma once
#include <string>
#include <vector>

namespace rd_cli {

// Runs with the arguments (program name excluded). Returns the exit code: 0 done, 1 no voucher
// entry or a failure inside the analysis or the export, 2 arguments not accepted. A single run
// whose export succeeded puts the HTML report's path into `report` when one is given.
int main(const std::vector<std::string>& args, const std::string& prog = "quorvix-cli", std::string* report = nullptr);

}  // namespace rd_cli
