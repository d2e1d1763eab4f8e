// search: "Dateien suchen" on a tree of 100,000 files beside find and a bare readdir walk.
#include "loops.h"
#include "rows.h"
#include "windows.h"

namespace bench {

// The tree is built in a child, so its counts come back only through the numbers of the report and
// are put together again here. A failed child is caught by Must before any count is read.
Tree MakeTreeInChild(const Bench& bench, const std::string& root, long files, bool onlyListed,
                     bool content) {
  const Outcome made = InChild(
      [&] {
        TreeOptions options;
        options.files = files;
        options.onlyListed = onlyListed;
        // Left unset otherwise, so the files keep what TreeOptions gives by default.
        if (content) options.content = SmallText;
        const Tree t = MakeTree(root, options);
        Report report;
        report.n[0] = t.htmlFiles;
        report.n[1] = t.files;
        // Two counts share one slot: 2,000 folders with 30 hidden travel as 2,000,000,030, and the
        // division and remainder below give 2,000 and 30 back. hiddenFolders has to stay below
        // 1,000,000, or it spills into folders.
        report.n[2] = t.folders * 1'000'000 + t.hiddenFolders;
        report.n[3] = t.occurrences;
        return report;
      },
      3600);
  Must(made, "making a tree in " + root);
  (void)bench;
  Tree tree;
  tree.htmlFiles = made.n[0];
  tree.files = made.n[1];
  tree.folders = made.n[2] / 1'000'000;
  tree.hiddenFolders = made.n[2] % 1'000'000;
  tree.occurrences = made.n[3];
  Settle(root);
  return tree;
}

// Runs an empty scenario, so the child's peak is what the windows take before any work. It has to
// come before the other Tramsel rows, whose peaks are said to include it.
void IdleRow(Bench& bench) {
  const Outcome idle = InChild(WindowIdle, bench.config().timeout);
  Must(idle, "starting the windows");
  bench.SetIdleMB(idle.peakMB);
  Note("Tramsel's windows idle, offscreen: " + Format("%.1f MB", idle.peakMB) +
       " peak; every Tramsel peak below includes it");
}

// Searching changes nothing in the tree, so one tree serves every side and round, where rename and
// replace need a fresh one per run.
void SearchRow(Bench& bench) {
  const Config& config = bench.config();
  const std::string root = bench.Fresh("search");
  Progress("search: making the tree");
  const Tree tree = MakeTreeInChild(bench, root, config.treeFiles, false, false);
  Heading("search", Grouped(tree.files) + " files in " + Grouped(tree.folders) + " folders (" +
                        Grouped(tree.hiddenFolders) + " hidden .git), " + Grouped(tree.htmlFiles) +
                        " .html to list");
  const auto listed = [&](const char* what) {
    // The returned check outlives this call, so what is copied, while tree lives until the row
    // ends.
    return [&tree, what](const Outcome& o, long long& count) {
      count = o.n[0];
      return Mismatch(what, o.n[0], tree.htmlFiles);
    };
  };
  Side window{"Tramsel: type html, click Dateien suchen",
              [&] { return InChild([&] { return WindowSearch(root); }, config.timeout); },
              [&](const Outcome& o, long long& count) {
                count = o.n[0];
                // The label's number and the lines really in the list must agree, not just the
                // label and the tree.
                return Mismatch("listed", o.n[0], tree.htmlFiles) +
                       Mismatch("lines", o.n[1], o.n[0]);
              }};
  Side find{"find ROOT -iname '*.html' -not -path '*/.*'",
            [&] {
              // No shell is involved, so the patterns reach find unquoted and unexpanded.
              return Exec({"find", root, "-iname", "*.html", "-not", "-path", "*/.*"},
                          config.timeout, true);
            },
            listed("printed")};
  Side bare{"bare readdir walk (d_type, no stat)",
            [&] { return InChild([&] { return BareWalkCount(root); }, config.timeout); },
            listed("found")};
  // One untimed round warms the caches.
  find.run();
  bare.run();
  RunRounds({&window, &find, &bare}, config.runs, "search");
  PrintSide(window);
  PrintSide(find);
  PrintSide(bare);
  PrintRatio("Tramsel / find", PairedRatio(window, find), 1.0);
  PrintRatio("Tramsel / bare walk", PairedRatio(window, bare), 2.0);
  RemoveTree(root);
}

}  // namespace bench
