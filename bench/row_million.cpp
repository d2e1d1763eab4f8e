// list of a million: "Dateien suchen" on a million empty files beside find, then "Ändern !" on a
// quarter and on all of them: the time per file must not grow with the list.
#include <algorithm>
#include <tuple>

#include "loops.h"
#include "rows.h"
#include "windows.h"

namespace bench {

// The steps share one tree and depend on their order: the searches leave it unchanged, the quarter
// is renamed and renamed back, and the renaming of all files comes last because it uses the tree
// up.
void MillionRow(Bench& bench) {
  const Config& config = bench.config();
  const long n = config.millionFiles;
  // Rounds down, so the tree may hold fewer than n files: n = 10 gives quarters of 2 and 8 files.
  // The checks therefore use total, the number the child made.
  const long quarter = n / 4;
  const std::string root = bench.Fresh("million");
  Progress("million: making " + Grouped(n) + " files");
  const Outcome made = InChild(
      [&] {
        // Four folders of a quarter each, a thousand files to a subfolder.
        long made = 0;
        for (int q = 0; q < 4; ++q) {
          const std::string top = MakeFolder(root + "/q" + std::to_string(q));
          std::string sub;
          for (long i = 0; i < quarter; ++i) {
            // True at i = 0 too, so sub is set before its first use; a quarter of 250,000 files
            // fills d0 to d249.
            if (i % 1000 == 0) sub = MakeFolder(top + "/d" + std::to_string(i / 1000));
            WriteWhole(sub + "/f" + std::to_string(i) + ".html", {});
            ++made;
          }
        }
        Report report;
        report.n[0] = made;
        return report;
      },
      3600);
  Must(made, "making the million");
  Settle(root);
  const long total = static_cast<long>(made.n[0]);
  Heading("list of a million", Grouped(total) + " empty .html files in 4 folders of " +
                                   Grouped(quarter) + ", 1,000 to a subfolder");
  Side window{"Tramsel: Dateien suchen",
              [&] { return InChild([&] { return WindowSearch(root); }, config.timeout); },
              [&](const Outcome& o, long long& count) {
                count = o.n[0];
                return Mismatch("listed", o.n[0], total) + Mismatch("lines", o.n[1], o.n[0]);
              }};
  Side find{"find ROOT -iname '*.html' -not -path '*/.*'",
            [&] {
              // The final true has the printed lines counted into n[0]; the names made above
              // contain no line breaks, so a line is a file.
              return Exec({"find", root, "-iname", "*.html", "-not", "-path", "*/.*"},
                          config.timeout, true);
            },
            [&](const Outcome& o, long long& count) {
              count = o.n[0];
              return Mismatch("printed", o.n[0], total);
            }};
  // Called directly and its outcome dropped, so no time is recorded. It reads the whole tree once,
  // which spares the first measured side from reading cold directories alone.
  find.run();
  RunRounds({&window, &find}, config.slowRuns, "million");
  PrintSide(window);
  PrintSide(find);
  PrintRatio("Tramsel / find", PairedRatio(window, find), 1.5);
  // Subtracting the idle windows' memory leaves the cost of the list: 150 MB above idle for
  // 1,000,000 files comes to about 157 bytes each.
  if (window.Ok())
    Note("Tramsel's peak above the idle windows: " +
         Format("%.0f bytes per listed file",
                (window.peakMB - bench.idleMB()) * 1048576.0 / static_cast<double>(total)));

  // Linear work at four times the files gets eight times the quarter's time, at least the usual
  // allowance.
  int allowance = config.timeout;
  const auto rename = [&](const std::string& name, const std::string& folder, long count) {
    return Side{name,
                [&, folder] {
                  // allowance is captured by reference, so the run over all files sees the value
                  // that the quarter's run has set.
                  const Outcome o = InChild([&] { return WindowRename(folder); }, allowance);
                  // A quarter that takes 30 s allows 8 * 30 + 30 = 270 s for the rest; one of 10 s
                  // gives 110, and the default timeout of 150 stays.
                  if (o.ok)
                    allowance = std::max(config.timeout, static_cast<int>(8 * o.seconds) + 30);
                  Settle(root);
                  return o;
                },
                [count](const Outcome& o, long long& shown) {
                  shown = o.n[0] - o.n[1];
                  return Mismatch("listed", o.n[0], count) + Mismatch("failed", o.n[1], 0);
                }};
  };
  Side renameQuarter =
      rename("Tramsel: Ändern ! on " + Grouped(quarter) + " (one folder)", root + "/q0", quarter);
  Side renameAll = rename("Tramsel: Ändern ! on all " + Grouped(total), root, total);
  // A single round, since a second would meet files that already carry the new extension.
  RunRounds({&renameQuarter}, 1, "million");
  if (renameQuarter.Ok()) {
    Progress("million: renaming back");
    Must(InChild([&] { return RenameLoop(root + "/q0", "bak", "html"); }, 3600), "renaming back");
    Settle(root);
    // Runs after a good quarter alone: otherwise neither the allowance nor the state of q0 could
    // be relied on. A skipped renameAll is still printed below, without times.
    RunRounds({&renameAll}, 1, "million");
  }
  PrintSide(renameQuarter);
  PrintSide(renameAll);
  if (renameQuarter.Ok() && renameAll.Ok()) {
    const double perQuarter = renameQuarter.Median() / static_cast<double>(quarter);
    const double perAll = renameAll.Median() / static_cast<double>(total);
    Note("time per file: " + Format("%.2f us", perQuarter * 1e6) + " at " + Grouped(quarter) +
         ", " + Format("%.2f us", perAll * 1e6) + " at " + Grouped(total));
    // 2 s for 250,000 files is 8 us each and 10 s for 1,000,000 is 10 us, a ratio of 1.25 that
    // meets the goal. Quadratic work would come out near 4.
    PrintGoal("per file at " + Grouped(total) + " / at " + Grouped(quarter),
              Format("%.2f x", perAll / perQuarter), "not quadratic: <= 1.5 x",
              perAll / perQuarter <= 1.5);
    Note("Tramsel's peak above the idle windows while renaming all: " +
         Format("%.0f bytes per entry",
                (renameAll.peakMB - bench.idleMB()) * 1048576.0 / static_cast<double>(total)));
  } else {
    // Without both times there is no ratio, so the goal is passed as undecided, neither met nor
    // missed.
    PrintGoal("per file, all / quarter", "n/a", "not quadratic: <= 1.5 x", std::nullopt);
  }
  Progress("million: deleting");
  RemoveTree(root);
  EndProgress();
}

}  // namespace bench
