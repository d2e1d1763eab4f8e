// rename: "Ändern !" on the listed files of the search tree beside a loop of rename().
#include "loops.h"
#include "rows.h"
#include "windows.h"

namespace bench {

void RenameRow(Bench& bench) {
  const Config& config = bench.config();
  Tree tree;
  std::string root;
  // Each run gets a fresh copy, made before the side's clock starts.
  const auto fresh = [&] {
    root = bench.Fresh("rename");
    tree = MakeTreeInChild(bench, root, config.treeFiles, true, false);
  };
  // Both leave every listed file renamed and none left.
  const auto renamed = [&](std::string mismatch) {
    Settle(root);
    const Outcome left = InChild(
        [&] {
          return CountExtensions(root, {"bak", "html"});
        },
        config.timeout);
    mismatch +=
        Mismatch(".bak files", left.n[0], tree.htmlFiles) + Mismatch(".html files", left.n[1], 0);
    RemoveTree(root);
    return mismatch;
  };
  Side window{
      "Tramsel: type bak, click Ändern !",
      [&] {
        fresh();
        return InChild([&] { return WindowRename(root); }, config.timeout);
      },
      [&](const Outcome& o, long long& count) {
        count = o.n[0] - o.n[1];
        return renamed(Mismatch("listed", o.n[0], tree.htmlFiles) + Mismatch("failed", o.n[1], 0));
      }};
  Side loop{"loop of rename() over the same list",
            [&] {
              fresh();
              return InChild([&] { return RenameLoop(root, "html", "bak"); }, config.timeout);
            },
            [&](const Outcome& o, long long& count) {
              count = o.n[0];
              return renamed(Mismatch("renamed", o.n[0], tree.htmlFiles));
            }};
  RunRounds({&window, &loop}, config.runs, "rename");
  Heading("rename", "the " + Grouped(tree.htmlFiles) + " listed files of the search tree (in " +
                        Grouped(tree.folders) + " folders) to .bak, a fresh copy per run");
  PrintSide(window);
  PrintSide(loop);
  PrintRatio("Tramsel / rename() loop", PairedRatio(window, loop), 1.5);
}

}  // namespace bench
