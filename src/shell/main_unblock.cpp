// quorvix-unblock: removes the internet-zone marks of the installation and says how many.
// With a folder argument, the marks of every file in that folder instead.
#include <filesystem>
#include <iostream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "shell/rd_unblock.h"

#ifdef _WIN32
int main() {
  ::SetConsoleOutputCP(CP_UTF8);
  int n = 0;
  wchar_t** w = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  // Without an argument: the folder the program was unpacked into, with everything beside it.
  const std::filesystem::path dir = w && n > 1 ? std::filesystem::path(w[1]) : std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(rd_unblock::root().c_str())));
  if (w) ::LocalFree(w);
  std::cout << rd_unblock::report(rd_unblock::unblock_folder(dir)) << std::endl;
  return 0;
}
#else
int main(int argc, char** argv) {
  const int count = argc > 1 ? rd_unblock::unblock_folder(argv[1]) : rd_unblock::unblock();
  std::cout << rd_unblock::report(count) << std::endl;
  return 0;
}
#endif
