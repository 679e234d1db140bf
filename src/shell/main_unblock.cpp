// quorvix-unblock: removes the internet-zone marks of the installation and says how many.
#include <iostream>

#include "rd_unblock.h"

int main() {
  std::cout << rd_unblock::report(rd_unblock::unblock()) << std::endl;
  return 0;
}
