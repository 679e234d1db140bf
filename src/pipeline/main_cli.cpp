// quorvix-cli: the command line as a program of its own.
#include <string>
#include <vector>

#include "rd_cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return rd_cli::main(args);
}
