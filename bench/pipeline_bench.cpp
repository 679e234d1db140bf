// Whole-run benchmark over generated journals (not a test).
//   pipeline_bench FILE...
// For each file, three child processes:
//  1. the analysis and the export as the command line runs them, with a progress sink noting the
//     CPU time at each stage event: read / analysis / export, the analysis stage by stage, and
//     the peak resident size after reading, after the analysis and for the whole run;
//  2. the command line itself (file in, package out), for the digest below;
//  3. the analysis untimed, then a bare libxlsxwriter loop writing the same ledger rows (one
//     workbook per ledger, no styling layer) plus the zip at the package's level: the floor the
//     export is compared with.
// The digest covers everything the command line printed (minus the output folder line) and every
// cell value of the package's workbooks, to compare before and after an optimisation. CPU time
// (user + system) is used throughout: it stays meaningful on a busy machine.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/money.h"
#include "util/progress.h"
#include "pipeline/rd_cli.h"
#include "ingest/rd_io.h"
#include "pipeline/rd_router.h"

namespace fs = std::filesystem;

namespace {

double cpu_self() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Peak resident size of this process so far, in MiB.
double peak_mib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// Runs `body` in a child whose stdout goes to `out_file`; the child writes up to 1023 bytes of
// result text to the pipe. Returns that text ("" on failure) and the child's resource usage.
template <class F>
std::string in_child(const std::string& out_file, F body, struct rusage& ru) {
  int fd[2];
  if (pipe(fd) != 0) return "";
  std::fflush(stdout);  // or the child would write our pending output into its file
  pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    int o = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int n = open("/dev/null", O_WRONLY);
    if (o < 0 || n < 0 || dup2(o, 1) < 0 || dup2(n, 2) < 0) _exit(1);
    std::string result = body();
    std::fflush(stdout);
    if (write(fd[1], result.data(), result.size()) != static_cast<ssize_t>(result.size())) _exit(1);
    _exit(0);
  }
  close(fd[1]);
  char buf[1024] = {0};
  ssize_t got = read(fd[0], buf, sizeof buf - 1);
  close(fd[0]);
  int status = 0;
  wait4(pid, &status, 0, &ru);
  if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
  return std::string(buf, static_cast<size_t>(got));
}

// The analysis and the export of one file, as the command line runs them: CPU seconds at the
// first stage event (reading done), after the analysis and after the export, with the peak
// resident size at the first two points; then each analysis stage's name and CPU seconds. The
// Result is left for the process exit to reclaim: freeing it is no stage of the run.
std::string run_pipeline(const std::string& input, const std::string& outdir) {
  double t_read = -1, m_read = 0;
  std::vector<std::pair<std::string, double>> stages;  // name, CPU time at its start
  progress::set_sink([&](const progress::Event& e) {
    if (e.kind != progress::Event::Stage) return;
    if (t_read < 0) t_read = cpu_self(), m_read = peak_mib();
    stages.emplace_back(e.what, cpu_self());
  });
  double t0 = cpu_self();
  auto* res = new rd_result::Result(rd_router::analyze({input}));
  double t_analysis = cpu_self(), m_analysis = peak_mib();
  rd_router::export_package(*res, outdir);
  double t_end = cpu_self();
  if (t_read < 0 || res->rows.empty()) return "";
  size_t lines = 0;
  for (const auto& sheet : res->sheets) lines += sheet.rows.size();
  char buf[160];
  std::snprintf(buf, sizeof buf, "%.6f %.6f %.6f %.1f %.1f %zu", t_read - t0, t_analysis - t_read, t_end - t_analysis,
                m_read, m_analysis, lines);
  std::string out = buf;
  for (size_t i = 0; i < stages.size(); ++i) {
    const double end = i + 1 < stages.size() ? stages[i + 1].second : t_analysis;
    std::snprintf(buf, sizeof buf, " %s %.6f", stages[i].first.c_str(), end - stages[i].second);
    out += buf;
  }
  return out;
}

// The command line itself, for the figures it prints and the package it writes.
std::string run_cli(const std::string& input, const std::string& outdir) {
  return rd_cli::main({input, "-o", outdir}) == 0 ? "ok" : "";
}

// The floor of the export: the same ledger rows through libxlsxwriter alone (one shared cell
// format per column kind, default memory mode), then the same zip.
std::string bare_writer(const std::string& input, const std::string& outdir) {
  rd_result::Result res = rd_router::analyze({input});
  fs::create_directories(outdir);
  double t0 = cpu_self();
  std::vector<std::string> files;
  int k = 0;
  for (const auto& [key, entries] : res.grouped) {
    if (!key) continue;
    std::string path = outdir + "/ledger_" + std::to_string(++k) + ".xlsx";
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "sheet");
    lxw_format* text = workbook_add_format(wb);
    format_set_border(text, LXW_BORDER_THIN);
    lxw_format* amount = workbook_add_format(wb);
    format_set_border(amount, LXW_BORDER_THIN);
    format_set_num_format(amount, "#,##0.00");
    lxw_row_t r = 6;
    for (const auto* e : entries) {
      if (!e->cat) continue;
      auto ci = rd_classify::cat_index(*e->cat);
      double v = money::r2(e->amount);
      worksheet_write_string(ws, r, 0, e->date.c_str(), text);
      worksheet_write_string(ws, r, 1, e->vtype.c_str(), text);
      worksheet_write_string(ws, r, 2, e->vno.c_str(), text);
      worksheet_write_string(ws, r, 3, e->summary.c_str(), text);
      worksheet_write_number(ws, r, 4, v, amount);
      worksheet_write_number(ws, r, 5, v, amount);
      for (lxw_col_t c = 0; c < 8; ++c) {
        if (ci && *ci == c)
          worksheet_write_number(ws, r, 6 + c, v, amount);
        else
          worksheet_write_blank(ws, r, 6 + c, amount);
      }
      ++r;
    }
    workbook_close(wb);
    files.push_back(path);
  }
  int err = 0;
  zip_t* z = zip_open((outdir + "/package.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& f : files) {
    zip_source_t* src = zip_source_file(z, f.c_str(), 0, -1);
    zip_int64_t idx = zip_file_add(z, fs::path(f).filename().c_str(), src, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 9);
  }
  zip_close(z);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", cpu_self() - t0);
  return buf;
}

// FNV-1a over a byte string; with PIPELINE_BENCH_DUMP set, the hashed texts also go to that file.
void fnv(uint64_t& h, const std::string& s) {
  static std::FILE* dump = std::getenv("PIPELINE_BENCH_DUMP") ? std::fopen(std::getenv("PIPELINE_BENCH_DUMP"), "w") : nullptr;
  if (dump) std::fprintf(dump, "%s\n", s.c_str());
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  h ^= 0xff;
  h *= 1099511628211ull;
}

// The printed figures (the output folder line excepted) and every cell of every workbook of the
// package, in a stable order.
uint64_t digest(const std::string& stdout_file, const std::string& outdir) {
  uint64_t h = 1469598103934665603ull;
  std::ifstream in(stdout_file);
  for (std::string line; std::getline(in, line);)
    if (line.find("已导出") == std::string::npos) fnv(h, line);
  std::vector<fs::path> books;
  for (const auto& e : fs::recursive_directory_iterator(outdir))
    if (e.path().extension() == ".xlsx") books.push_back(e.path());
  std::sort(books.begin(), books.end());
  for (const auto& b : books) {
    fnv(h, fs::relative(b, outdir).string());
    for (const auto& sheet : rd_io::read_file(b.string()))
      for (const auto& row : sheet.rows)
        for (const auto& cell : row) fnv(h, rd_io::cell_str(cell));
  }
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  // us/line: total CPU time per row read; equal figures for 10k, 100k and 1M lines mean a cost
  // linear in the lines.
  std::printf("%-22s %7s %7s %7s %7s %7s %6s %7s %7s %22s  %s\n", "file", "read s", "anal s", "exp s", "total s",
              "bare s", "a/r", "e/bare", "us/line", "peak MiB read/anal/all", "digest");
  for (int a = 1; a < argc; ++a) {
    std::string input = fs::absolute(argv[a]).string();
    fs::path work = fs::temp_directory_path() / ("pipeline_bench." + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    std::string out = (work / "package").string();
    std::string printed = (work / "stdout.txt").string();

    struct rusage ru_run {}, ru_cli {}, ru_bare {};
    std::string times =
        in_child((work / "run.txt").string(), [&] { return run_pipeline(input, (work / "run").string()); }, ru_run);
    std::string cli = in_child(printed, [&] { return run_cli(input, out); }, ru_cli);
    std::string bare = in_child((work / "bare.txt").string(), [&] { return bare_writer(input, (work / "bare").string()); },
                                ru_bare);
    double tr = 0, ta = 0, te = 0, tb = 0, mr = 0, ma = 0;
    size_t lines = 0;
    std::string name = fs::path(input).filename().string();
    if (std::sscanf(times.c_str(), "%lf %lf %lf %lf %lf %zu", &tr, &ta, &te, &mr, &ma, &lines) != 6 ||
        std::sscanf(bare.c_str(), "%lf", &tb) != 1 || cli != "ok" || lines == 0) {
      std::printf("%-22s run failed\n", name.c_str());
      fs::remove_all(work);
      continue;
    }
    uint64_t d = digest(printed, out);
    std::printf("%-22s %7.2f %7.2f %7.2f %7.2f %7.2f %6.2f %7.2f %7.2f %8.0f %6.0f %6.0f  %016llx\n", name.c_str(), tr,
                ta, te, tr + ta + te, tb, ta / tr, te / tb, (tr + ta + te) * 1e6 / static_cast<double>(lines), mr, ma,
                ru_run.ru_maxrss / 1024.0, static_cast<unsigned long long>(d));
    // The analysis by stage, after the six figures: "name seconds" pairs.
    std::istringstream rest(times);
    std::string figure;
    for (int skip = 0; skip < 6; ++skip) rest >> figure;
    std::printf("%22s", "analysis stages, s:");
    for (std::string stage, secs; rest >> stage >> secs;) std::printf("  %s %.2f", stage.c_str(), std::atof(secs.c_str()));
    std::printf("\n");
    std::fflush(stdout);
    fs::remove_all(work);
  }
  return 0;
}
