// One libFuzzer program per target; FUZZ_TARGET names the entry (see fuzz_entries.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_entries.h"

namespace {
// Looks FUZZ_TARGET up by name among the targets and aborts when no target has that name.
fuzz_entries::Entry entry() {
  for (const auto& t : fuzz_entries::targets())
    if (std::strcmp(t.name, FUZZ_TARGET) == 0) return t.run;
  std::fprintf(stderr, "no fuzz target %s\n", FUZZ_TARGET);
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The lookup runs once per process, on the first input.
  static const fuzz_entries::Entry run = entry();
  const std::string broken = run(std::string_view(reinterpret_cast<const char*>(data), size));
  // A broken promise is printed and turned into an abort, so libFuzzer records the input as a
  // crash.
  if (!broken.empty()) {
    std::fprintf(stderr, "fuzz target %s: %s\n", FUZZ_TARGET, broken.c_str());
    std::abort();
  }
  return 0;
}
