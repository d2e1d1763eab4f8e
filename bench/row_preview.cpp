// preview: a click on a listed text of 50 MB until the preview is shown and painted, warm and
// after idling.
#include "rows.h"
#include "windows.h"

namespace bench {

// Times the same click twice, warm and after idling, on one file that both sides share and that is
// removed only once both are printed.
void PreviewRow(Bench& bench) {
  const Config& config = bench.config();
  const std::string folder = bench.Fresh("preview");
  Progress("preview: making the file");
  const Outcome made = InChild(
      [&] {
        const BigText t = WriteBigText(folder + "/big.txt", config.previewBytes);
        Report report;
        report.n[0] = t.bytes;
        return report;
      },
      3600);
  Must(made, "making the preview file");
  Settle(folder);
  const long long bytes = made.n[0];
  Heading("preview", "one listed text of " + Format("%.0f MB", bytes / 1e6) +
                         "; count = bytes in the preview's buffer");
  // Holds only while the text has one LF in every 100 bytes: 50,000,000 bytes with 500,000 LF
  // become 50,500,000 in the buffer.
  const long long expected = bytes + bytes / 100;  // CR LF for each LF
  const auto side = [&](const std::string& name, bool afterIdle) {
    return Side{name,
                [&, afterIdle] {
                  // Runs before the child starts; WindowPreview starts its own clock at the click,
                  // so neither this wait nor listing the file is in its seconds.
                  afterIdle ? bench.WaitIdle() : bench.WarmMemory();
                  return InChild([&] { return WindowPreview(folder); }, config.timeout);
                },
                [&](const Outcome& o, long long& count) {
                  count = o.n[0];
                  // n[1] is 0 when the 30 s that ShowFirstEntry waits ran out.
                  return Mismatch("buffer bytes", o.n[0], expected) +
                         (o.n[1] ? "" : "not shown and painted");
                }};
  };
  Side window = side("Tramsel: click the entry until shown and painted", false);
  Side afterIdle = side("Tramsel: the same after 12 s idle", true);
  RunRounds({&window}, config.runs, "preview");
  RunRounds({&afterIdle}, config.idleRuns, "preview, after idle");
  for (const Side* s : {&window, &afterIdle}) {
    PrintSide(*s);
    // Without a valid median there is no verdict, neither met nor missed.
    PrintGoal("shown and painted", s->Ok() ? Duration(s->Median()) : "n/a", "goal < 1 s",
              s->Ok() ? std::optional<bool>(s->Median() < 1) : std::nullopt);
  }
  RemoveTree(folder);
}

}  // namespace bench
