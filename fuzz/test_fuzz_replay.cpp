// Replays the committed fuzzing corpora and crash regressions through the same entry points the
// fuzzers drive, so every build checks them without a fuzzing compiler.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz_entries.h"

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(FuzzReplay, EveryCorpusInputKeepsItsPromises) {
  for (const auto& t : fuzz_entries::targets()) {
    SCOPED_TRACE(t.name);
    size_t inputs = 0;
    for (const char* set : {"corpus", "regressions"}) {
      const fs::path dir = fs::path(QUORVIX_FUZZ_DIR) / set / t.name;
      if (!fs::is_directory(dir)) continue;
      for (const auto& e : fs::directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        ++inputs;
        EXPECT_EQ(t.run(read_all(e.path())), "") << e.path();
      }
    }
    EXPECT_GT(inputs, 0u) << "no seed for " << t.name;
  }
}

}  // namespace
