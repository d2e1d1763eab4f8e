// big: one text of 200 MB, replaced matching case and in any case, beside sed -i and sd, on a
// machine whose memory is warm and on one that was idle for a while; the half size shows how
// the time grows with the text, cp gives the scale of copying the file once.
#include "loops.h"
#include "rows.h"
#include "windows.h"

namespace bench {
namespace {

// The master of a big text, made once; each side gets its own copy.
struct Master {
  std::string path;
  BigText text;
};

// The text is written in a child, whose variables the parent does not see, so its three figures
// travel back through n. They must keep the order in which the braces below fill BigText.
Master MakeMaster(Bench& bench, const char* tag, long long bytes) {
  Master master;
  master.path = bench.Fresh(tag) + "/master.text";
  const Outcome made = InChild(
      [&] {
        const BigText t = WriteBigText(master.path, bytes);
        Report report;
        report.n[0] = t.bytes;
        report.n[1] = t.occurrences;
        report.n[2] = t.lowerCase;
        return report;
      },
      3600);
  Must(made, "making " + master.path);
  master.text = {made.n[0], made.n[1], made.n[2]};
  return master;
}

}  // namespace

void BigRow(Bench& bench) {
  const Config& config = bench.config();
  Progress("big: making the texts");
  const Master full = MakeMaster(bench, "big-master", config.bigBytes);
  // With the default 200,000,000 bytes this one has 100,000,000, the 1x input of the growth ratio.
  const Master half = MakeMaster(bench, "half-master", config.bigBytes / 2);
  const bool haveSd = OnPath("sd");
  Heading("big file", "one text of " + Format("%.0f MB", full.text.bytes / 1e6) + " in LF lines, " +
                          Grouped(full.text.occurrences) + " occurrences of alt (" +
                          Grouped(full.text.lowerCase) +
                          " spelt alt), listed alone; count = replacements");

  // Shared by all sides through reference captures: prepare sets it, the run works in it and the
  // check removes it. This holds because sides run one at a time; a side's check has to come
  // before the next side's prepare.
  std::string folder;
  // A fresh copy of master, written out before the side's clock starts, then the memory state.
  const auto prepare = [&](const Master& master, bool afterIdle) {
    // The order matters: the copy leaves dirty pages that Settle writes back, and the memory state
    // comes last so that neither step disturbs it before the side starts.
    folder = bench.Fresh("big");
    Must(Exec({"cp", master.path, folder + "/big.txt"}, 3600), "copying " + master.path);
    Settle(folder);
    afterIdle ? bench.WaitIdle() : bench.WarmMemory();
  };
  // Every occurrence replaced: "neu" in any case counts them.
  const auto replaced = [&](long long want) {
    // want is captured by value because the parameter is gone by the time the check runs; folder
    // is captured by reference so that the check sees the current round's folder.
    return [&, want](const Outcome& o, long long& count) {
      Settle(folder);
      const Outcome words = InChild([&] { return CountWords(folder, "txt"); }, config.timeout);
      RemoveTree(folder);
      // The table shows the expected number; a differing result shows up in the returned text
      // instead.
      count = want;
      // The parts are joined, so one run can report several disagreements, and an empty string
      // means agreement. Tools run without line counting and leave n[0] at 0, which skips the two
      // figures that a window run reports.
      return (words.ok ? "" : "counting: " + words.error) +
             Mismatch("neu after", words.n[1], want) +
             (o.n[0] ? Mismatch("listed", o.n[0], 1) + Mismatch("replacements", o.n[1], want)
                     : std::string());
    };
  };
  const auto window = [&](const std::string& name, const Master& master, bool matchCase,
                          bool afterIdle) {
    // The pointer is copied into the closure; it stays valid because full and half live until the
    // end of BigRow.
    const Master* text = &master;
    return Side{name,
                [&, text, matchCase, afterIdle] {
                  // Runs in the parent before the child exists, so copying and waiting stay out of
                  // the child's time and peak memory.
                  prepare(*text, afterIdle);
                  return InChild(
                      [&] {
                        return WindowReplace(folder, "txt", QStringLiteral("alt"),
                                             QStringLiteral("neu"), matchCase);
                      },
                      config.timeout);
                },
                replaced(matchCase ? master.text.lowerCase : master.text.occurrences)};
  };
  // Works on the full text and appends the file as the last argument, so a command must be
  // complete up to its file name. Each run extends a copy, or the paths of earlier rounds would
  // pile up.
  const auto tool = [&](const std::string& name, std::vector<std::string> command, bool matchCase,
                        bool afterIdle) {
    return Side{name,
                [&, command, afterIdle] {
                  prepare(full, afterIdle);
                  std::vector<std::string> args = command;
                  args.push_back(folder + "/big.txt");
                  return Exec(args, config.timeout);
                },
                replaced(matchCase ? full.text.lowerCase : full.text.occurrences)};
  };

  // matchCase picks the expected count, the lower-case occurrences or all of them, so the flags of
  // sed and sd must ask for the same matching.
  struct Case {
    bool matchCase;
    const char* mode;
    std::vector<std::string> sed, sd;
  } cases[] = {
      {true, "matching case", {"sed", "-i", "s/alt/neu/g"}, {"sd", "-f", "c", "alt", "neu"}},
      {false, "any case", {"sed", "-i", "s/alt/neu/gI"}, {"sd", "-f", "i", "alt", "neu"}}};
  for (const Case& c : cases) {
    const std::string mode = c.mode;
    Side tramsel = window("Tramsel: alt -> neu, " + mode, full, c.matchCase, false);
    Side tramselHalf = window("Tramsel, the half size", half, c.matchCase, false);
    Side sed = tool(c.sed[0] + " " + c.sed[1] + " '" + c.sed[2] + "'", c.sed, c.matchCase, false);
    Side sd = tool("sd -f " + c.sd[2] + " alt neu", c.sd, c.matchCase, false);
    Side copy{"cp of the file (for scale)",
              [&] {
                prepare(full, false);
                return Exec({"cp", folder + "/big.txt", folder + "/copy.txt"}, config.timeout);
              },
              [&](const Outcome&, long long&) {
                // Nothing to compare here, but the folder holds the text twice and would otherwise
                // stay on the disk after each round.
                RemoveTree(folder);
                return std::string();
              }};
    // What putting the same bytes on this disk costs alone: a bound for any side that syncs.
    Side durableCopy{"the same copy, synced: dd conv=fdatasync (for scale)",
                     [&] {
                       prepare(full, false);
                       // conv=fdatasync makes dd flush the data before it exits, so the write to
                       // disk falls within the measured time.
                       return Exec({"dd", "if=" + folder + "/big.txt", "of=" + folder + "/copy.txt",
                                    "bs=1M", "conv=fdatasync", "status=none"},
                                   config.timeout);
                     },
                     [&](const Outcome&, long long&) {
                       RemoveTree(folder);
                       return std::string();
                     }};
    std::vector<Side*> warm = {&tramsel, &sed, &tramselHalf, &copy, &durableCopy};
    // Puts sd third, right after sed, so that the tools compared run close together in a round.
    if (haveSd) warm.insert(warm.begin() + 2, &sd);
    RunRounds(warm, config.slowRuns, "big, " + mode);

    // Sides of their own, since times and peaks gather in the Side and must not mix with the warm
    // runs.
    Side tramselIdle = window("Tramsel, after 12 s idle", full, c.matchCase, true);
    Side sedIdle = tool(sed.name + ", after 12 s idle", c.sed, c.matchCase, true);
    Side sdIdle = tool(sd.name + ", after 12 s idle", c.sd, c.matchCase, true);
    std::vector<Side*> idle = {&tramselIdle, &sedIdle};
    if (haveSd) idle.push_back(&sdIdle);
    // Each run waits 12 s first: with sd, two rounds of three sides spend 72 s per case on waiting
    // alone.
    RunRounds(idle, config.idleRuns, "big, " + mode + ", after idle");

    Note(mode + ", each side right after memory was touched and freed (warm):");
    for (const Side* side : warm) PrintSide(*side);
    PrintRatio("Tramsel / sed", PairedRatio(tramsel, sed), 0.3);
    PrintRatio("Tramsel / sd", haveSd ? PairedRatio(tramsel, sd) : std::nullopt, 0.5);
    PrintRatio("Tramsel / cp (for scale)", PairedRatio(tramsel, copy), std::nullopt);
    PrintRatio("Tramsel / synced copy (for scale)", PairedRatio(tramsel, durableCopy),
               std::nullopt);
    PrintRatio("sd / synced copy (for scale)", haveSd ? PairedRatio(sd, durableCopy) : std::nullopt,
               std::nullopt);
    // Time in line with the size gives about 2, quadratic time about 4; 2.2 leaves some room for
    // noise.
    PrintRatio("Tramsel 2x input / 1x input", PairedRatio(tramsel, tramselHalf), 2.2);
    // Takes the worse of the warm and the idle peak, in bytes. For a text of 200,000,000 bytes the
    // limit is 240,000,000, a peakMB of about 228.9.
    const double peak = std::max(tramsel.peakMB, tramselIdle.peakMB) * 1048576.0;
    PrintGoal("Tramsel's peak memory / the file", Format("%.2f x", peak / full.text.bytes),
              "goal <= 1.20 x",
              tramsel.Ok() ? std::optional<bool>(peak <= 1.2 * full.text.bytes) : std::nullopt);
    if (haveSd && sd.Ok())
      Note("   (sd: " + Format("%.2f x", sd.peakMB * 1048576.0 / full.text.bytes) + ")");
    Note(mode + ", each side after 12 s idle, when the first touch of memory faults on the host:");
    for (const Side* side : idle) PrintSide(*side);
    PrintRatio("after idle: Tramsel / sed", PairedRatio(tramselIdle, sedIdle), 0.3);
    PrintRatio("after idle: Tramsel / sd", haveSd ? PairedRatio(tramselIdle, sdIdle) : std::nullopt,
               0.5);
  }
  if (!haveSd)
    Note("sd is not installed here (Debian 12 has it as package sd: apt-get install sd)");
  // Cutting at the last slash gives the folder that Fresh made for the master. The masters go last
  // because every prepare copies from one of them.
  RemoveTree(full.path.substr(0, full.path.rfind('/')));
  RemoveTree(half.path.substr(0, half.path.rfind('/')));
}

}  // namespace bench
