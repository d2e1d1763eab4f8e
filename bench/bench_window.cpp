// Tramsel's windows beside the tools a user would use instead, on the same data in one run.
//
//   bench_window [--quick] [--runs K] [--only ROW,...]
//
// Every side runs in a child process of its own: the windows are created offscreen and driven
// as a user drives them (typing into the edits, clicking the buttons), the other tools are
// started as commands, the bare loops run as plain code. Data that a side changes is made
// afresh, identically, before each of its runs. The sides of a row take turns, round after
// round, and each ratio is the median of the ratios of one round's pair, with their spread.
// Rows: search, rename, replace, big, joints, million, preview, previewline, batchpreview (one
// file each, bench/row_*.cpp, the last two in row_preview_line.cpp;
// the harness in bench/harness.*).
//
// The exit status says whether every side ran and every count agreed; goals only print.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "harness.h"
#include "rows.h"

int main(int argc, char** argv) {
  bench::Config config;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      config.quick = true;
      config.runs = 2;
      config.slowRuns = 1;
      config.idleRuns = 1;
      config.treeFiles = 1'000;
      config.bigBytes = 2'000'000;
      config.jointsHalf = 20'000;
      config.millionFiles = 8'000;
      config.previewBytes = 2'000'000;
      config.timeout = 60;
    } else if (arg == "--runs" && i + 1 < argc) {
      config.runs = config.slowRuns = config.idleRuns = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--only" && i + 1 < argc) {
      std::string_view rows = argv[++i];
      while (!rows.empty()) {
        const std::size_t comma = rows.find(',');
        config.only.insert(std::string(rows.substr(0, comma)));
        rows = comma == std::string_view::npos ? "" : rows.substr(comma + 1);
      }
    } else {
      std::fprintf(stderr,
                   "usage: bench_window [--quick] [--runs K] "
                   "[--only search,rename,replace,big,joints,million,preview,previewline,"
                   "batchpreview]\n");
      return 2;
    }
  }

  const bench::Clock::time_point start = bench::Clock::now();
  bool agreed = false;
  {
    bench::Bench b(config);
    std::printf(
        "Tramsel beside the tools a user would use instead (%s size): median (min - max) of %d "
        "rounds, %d for the slow rows and %d after idling; sides take turns, ratios from the "
        "pairs of a round; peak memory of each side\n",
        config.quick ? "quick" : "full", config.runs, config.slowRuns, config.idleRuns);
    bench::IdleRow(b);
    if (config.Wants("search")) bench::SearchRow(b);
    if (config.Wants("rename")) bench::RenameRow(b);
    if (config.Wants("replace")) bench::ReplaceRow(b);
    if (config.Wants("big")) bench::BigRow(b);
    if (config.Wants("joints")) bench::JointsRow(b);
    if (config.Wants("million")) bench::MillionRow(b);
    if (config.Wants("preview")) bench::PreviewRow(b);
    if (config.Wants("previewline")) bench::PreviewLineRow(b);
    if (config.Wants("batchpreview")) bench::BatchPreviewRow(b);
    agreed = bench::AllAgreed();
  }
  std::printf(
      "%s in %.0f s\n",
      agreed ? "every side ran and every count agreed" : "SOME SIDE FAILED OR A COUNT DISAGREED",
      bench::Seconds(start));
  return agreed ? 0 : 1;
}
