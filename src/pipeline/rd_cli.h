// The command line: runs the analysis, prints a plain-text summary and writes the package.
#pragma once
#include <string>
#include <vector>

namespace rd_cli {

// Runs with the arguments (program name excluded). Returns the exit code: 0 done, 1 no voucher
// entry or a failure inside the analysis or the export, 2 arguments not accepted.
int main(const std::vector<std::string>& args, const std::string& prog = "quorvix-cli");

}  // namespace rd_cli
