// replace: "Ersetzen !" on the listed files of the search tree, each with a few occurrences,
// beside sed -i over the same files (one at a time, and two at a time as xargs -P2 runs it),
// and beside the single-thread floor of any rewrite that never loses a file: read it whole,
// write a new file beside it and rename that over it.
#include "loops.h"
#include "rows.h"
#include "windows.h"

namespace bench {

void ReplaceRow(Bench& bench) {
  const Config& config = bench.config();
  Tree tree;
  std::string root;
  long long bytes = 0;
  const auto fresh = [&] {
    root = bench.Fresh("replace");
    tree = MakeTreeInChild(bench, root, config.treeFiles, true, true);
  };
  // What a side left: every listed file there, and alt replaced everywhere or nowhere.
  const auto words = [&](bool replaced, long long& count) {
    Settle(root);
    const Outcome w = InChild([&] { return CountWords(root, "html"); }, config.timeout);
    if (replaced) count = w.n[1];
    bytes = w.n[3];
    std::string mismatch = w.ok ? "" : "counting: " + w.error;
    mismatch += Mismatch("files after", w.n[0], tree.htmlFiles) +
                Mismatch("neu after", w.n[1], replaced ? tree.occurrences : 0) +
                Mismatch("alt after", w.n[2], replaced ? 0 : tree.occurrences);
    RemoveTree(root);
    return mismatch;
  };
  const auto sedWith = [&](const char* parallel) {
    return [&, parallel] {
      fresh();
      return Exec(
          {"sh", "-c",
           std::string("find \"$1\" -iname '*.html' -not -path '*/.*' -print0 | xargs -0 ") +
               parallel + "sed -i 's/alt/neu/gI'",
           "sh", root},
          config.timeout);
    };
  };
  const auto loop = [&](bool beside) {
    return [&, beside] {
      fresh();
      return InChild([&] { return ReadWriteLoop(root, beside); }, config.timeout);
    };
  };
  const auto rewritten = [&](const Outcome& o, long long& count) {
    count = o.n[0];
    return words(false, count) + Mismatch("rewritten", o.n[0], tree.htmlFiles);
  };
  Side window{"Tramsel: alt -> neu, any case, Ersetzen !",
              [&] {
                fresh();
                return InChild([&] { return WindowReplace(root, "html", "alt", "neu", false); },
                               config.timeout);
              },
              [&](const Outcome& o, long long& count) {
                count = o.n[1];
                long long ignored = 0;
                return words(true, ignored) + Mismatch("listed", o.n[0], tree.htmlFiles) +
                       Mismatch("replacements", o.n[1], tree.occurrences) +
                       Mismatch("left in list", o.n[2], 0);
              }};
  Side sed{"find ... -print0 | xargs -0 sed -i 's/alt/neu/gI'", sedWith(""),
           [&](const Outcome&, long long& count) { return words(true, count); }};
  Side sedTwo{"the same with xargs -P2 (for scale)", sedWith("-P2 "),
              [&](const Outcome&, long long& count) { return words(true, count); }};
  Side floor{"read whole, write beside + rename over (floor)", loop(true), rewritten};
  Side inPlace{"read whole, truncate + write back (for scale)", loop(false), rewritten};
  RunRounds({&window, &sed, &floor, &sedTwo, &inPlace}, config.slowRuns, "replace");
  Heading("replace", Grouped(tree.htmlFiles) + " listed files of the search tree, " +
                         Format("%.1f MB", static_cast<double>(bytes) / 1e6) + " in LF lines, " +
                         Grouped(tree.occurrences) +
                         " occurrences of alt in mixed case; count = replacements");
  PrintSide(window);
  PrintSide(sed);
  PrintSide(floor);
  PrintSide(sedTwo);
  PrintSide(inPlace);
  PrintRatio("Tramsel / sed", PairedRatio(window, sed), 0.8);
  PrintRatio("Tramsel / floor", PairedRatio(window, floor), 1.0);
  PrintRatio("sed -P2 / sed (for scale)", PairedRatio(sedTwo, sed), std::nullopt);
  PrintRatio("Tramsel / truncate + write back (for scale)", PairedRatio(window, inPlace),
             std::nullopt);
}

}  // namespace bench
