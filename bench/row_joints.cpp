// joints: a x n then b x n, ab -> a matching case: every replacement forms the next occurrence
// at its joint, so the loop must not scan again from the start each time.
#include <sys/stat.h>

#include "rows.h"
#include "windows.h"

namespace bench {

void JointsRow(Bench& bench) {
  const Config& config = bench.config();
  const long n = config.jointsHalf;
  Heading("joints", "a x " + Grouped(n) + " then b x " + Grouped(n) +
                        " (and twice that), ab -> a matching case, count = replacements");
  std::string folder;
  const auto side = [&](const std::string& name, long half) {
    return Side{
        name,
        [&, half] {
          folder = bench.Fresh("joints");
          WriteJoints(folder + "/joints.txt", half);
          Settle(folder);
          return InChild(
              [&] {
                return WindowReplace(folder, "txt", QStringLiteral("ab"), QStringLiteral("a"),
                                     true);
              },
              config.timeout);
        },
        [&, half](const Outcome& o, long long& count) {
          count = o.n[1];
          struct stat st;
          const long long size = stat((folder + "/joints.txt").c_str(), &st) == 0 ? st.st_size : -1;
          RemoveTree(folder);
          return Mismatch("replacements", o.n[1], half) + Mismatch("bytes after", size, half);
        }};
  };
  Side once = side("Tramsel: ab -> a, Ersetzen !, " + Grouped(2 * n) + " bytes", n);
  Side twice = side("Tramsel: the same, " + Grouped(4 * n) + " bytes", 2 * n);
  RunRounds({&once, &twice}, config.runs, "joints");
  PrintSide(once);
  PrintSide(twice);
  PrintRatio("Tramsel 2x input / 1x input", PairedRatio(twice, once), 2.2);
}

}  // namespace bench
