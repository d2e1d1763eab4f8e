// Times "Ersetzen !" on one big file against what a user would run instead (sed -i), with cp
// as the floor, and shows how the replace loop grows with its input. --quick uses tiny sizes.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "replace.h"
#include "text_buffer.h"

// posix_spawnp takes the child's environment as an explicit argument. Run passes this one, so cp
// and sed see the same PATH and locale as the benchmark.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using tramsel::TextBuffer;

// The steady clock cannot jump when the system time is adjusted. The work runs exactly once, so
// repetition and the choice of a median are left to the callers.
double Seconds(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's order survives. The list must not be empty. Three times give
// the middle one (index 1); an even number gives the upper of the two middle values, not their
// mean.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Lines of filler words with one "alt" each; no filler word holds "alt" in any case, so the
// text has exactly `occurrences` of it in both case modes.
std::string MakeText(std::size_t bytes, std::size_t occurrences) {
  static const char* const kWords[] = {
      "Der",    "die",     "das",     "und",     "ist",    "nicht", "ein",     "eine",    "Haus",
      "Baum",   "Wasser",  "Zeit",    "Leute",   "fragen", "gehen", "schnell", "langsam", "heute",
      "morgen", "Tisch",   "Fenster", "Strasse", "Stadt",  "neue",  "kleine",  "grosse",  "Abend",
      "Arbeit", "Sprache", "Jahr",    "Anfang",  "Ende",   "Wald",  "Mann",    "Frau",    "Kind"};
  std::string text;
  text.reserve(bytes + 256);
  // Must be at least 2, because half of it is the divisor for altAfter below. Both sizes in main
  // give 104: 2097152 / 20000 and 209715200 / 2000000, rounded down.
  const std::size_t lineLength = bytes / occurrences;
  // A fixed start gives the same text on every run. It must not be zero: the shifts and xors below
  // would then yield zero forever.
  std::uint64_t seed = 88172645463325252u;
  const auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (std::size_t line = 0; line < occurrences; ++line) {
    const std::size_t start = text.size();
    // Puts the occurrence somewhere in the first half of the line: with a line length of 104,
    // after 0 to 51 bytes at the earliest.
    const std::size_t altAfter = next() % (lineLength / 2);
    bool altDone = false;
    // The 2 stands for the CR LF added later. Words are not cut, so at length 104 a line stops
    // growing at 102 to 109 bytes and ends up with 104 to 111. The real size is therefore
    // text.size(), which main prints, and not the size asked for.
    while (text.size() - start + 2 < lineLength) {
      if (!altDone && text.size() - start >= altAfter) {
        text += "alt ";
        altDone = true;
      }
      text += kWords[next() % std::size(kWords)];
      text += ' ';
    }
    // Matters for very short lines, where a single word can jump past both altAfter and the limit.
    // Without it such a line would have no occurrence and the promised total would be wrong.
    if (!altDone) text += "alt";
    text += "\r\n";
  }
  return text;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Wall time of a command, or a negative value when it could not run.
double Run(std::vector<std::string> args) {
  // The pointers lead into the strings of args, which is a copy owned by this call and must stay
  // unchanged until the spawn. The closing null pointer marks the end of the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int status = 0;
  const auto start = Clock::now();
  // Returns an error number instead of setting errno, so anything but 0 means that no child exists
  // and there is nothing to wait for.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  waitpid(pid, &status, 0);
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  // A command that ran but failed, or died from a signal, also gives -1, so a quick failure does
  // not pass for a quick run.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

struct Pipeline {
  double load = 0, replace = 0, save = 0;
  double total() const { return load + replace + save; }
};

// A fresh buffer is the first big file of a session; a reused one, the files after it.
Pipeline RunTramsel(TextBuffer& buffer, const std::string& path, bool matchCase,
                    std::int64_t* count) {
  Pipeline p;
  // Loading and saving use the same path, so the file is changed afterwards and each call needs a
  // new copy of the original.
  p.load = Seconds([&] { buffer.LoadFile(path); });
  // The text holds only the lower-case spelling, so the search for "ALT" finds something only if
  // case is really ignored. Both modes thus have the same replacements to make.
  p.replace = Seconds([&] {
    *count = tramsel::ReplaceAllRescanning(buffer, matchCase ? "alt" : "ALT", "neu", matchCase);
  });
  p.save = Seconds([&] { buffer.SaveFile(path); });
  return p;
}

Pipeline MedianRun(std::vector<Pipeline> runs) {
  std::sort(runs.begin(), runs.end(),
            [](const Pipeline& a, const Pipeline& b) { return a.total() < b.total(); });
  return runs[runs.size() / 2];
}

// Median over reps, each on a fresh copy of the text.
double ReplaceInMemory(const std::string& text, std::string_view search,
                       std::string_view replacement, bool matchCase, int reps) {
  std::vector<double> times;
  for (int i = 0; i < reps; ++i) {
    TextBuffer buffer;
    // Filling the buffer stays outside the timed part, so only the replace loop is measured.
    buffer.SetText(text);
    times.push_back(
        Seconds([&] { tramsel::ReplaceAllRescanning(buffer, search, replacement, matchCase); }));
  }
  return Median(times);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const std::size_t bytes = quick ? std::size_t{2} << 20 : std::size_t{200} << 20;
  const std::size_t occurrences = quick ? 20000 : 2000000;
  const std::size_t joints = quick ? 10000 : 1000000;
  const int reps = quick ? 1 : 3;

  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp overwrites the six X in place, so dir holds the real name afterwards; the three paths
  // below must be built after it.
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/tramsel-bench-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string original = dir + "/original.txt";
  const std::string copy = dir + "/copy.txt";
  const std::string ours = dir + "/ours.txt";

  const std::string text = MakeText(bytes, occurrences);
  WriteFile(original, text);
  std::printf("(a) %zu bytes, %zu lines with CR LF, 'alt' -> 'neu' %zu times; median of %d\n\n",
              text.size(), occurrences, occurrences, reps);

  const double cp = Median([&] {
    std::vector<double> t;
    for (int i = 0; i < reps; ++i) {
      unlink(copy.c_str());
      // Waits for outstanding writes, so that the timed copy does not compete with the write-back
      // of earlier data.
      sync();
      t.push_back(Run({"cp", original, copy}));
    }
    return t;
  }());

  std::printf("%-32s %14s %14s\n", "", "match case", "ignore case");
  // Index 0 is the mode that matches case, index 1 the one that ignores it.
  Pipeline fresh[2], reused[2];
  double sed[2];
  bool same[2];
  std::int64_t counts[2] = {};
  for (int mode = 0; mode < 2; ++mode) {
    const bool matchCase = mode == 0;
    std::vector<Pipeline> freshRuns, reusedRuns;
    std::vector<double> sedRuns;
    // Outlives the repetitions of one mode, so from the second one on it is loaded again with
    // whatever memory it has kept.
    TextBuffer kept;
    for (int i = 0; i < reps; ++i) {
      Run({"cp", original, ours});
      sync();
      TextBuffer buffer;
      freshRuns.push_back(RunTramsel(buffer, ours, matchCase, &counts[mode]));
      Run({"cp", original, copy});
      sync();
      sedRuns.push_back(Run({"sed", "-i", matchCase ? "s/alt/neu/g" : "s/alt/neu/gI", copy}));
      // Must come before the next copy, which overwrites the output of the fresh buffer.
      same[mode] = ReadFile(ours) == ReadFile(copy);
      Run({"cp", original, ours});
      sync();
      reusedRuns.push_back(RunTramsel(kept, ours, matchCase, &counts[mode]));
    }
    fresh[mode] = MedianRun(freshRuns);
    reused[mode] = MedianRun(reusedRuns);
    sed[mode] = Median(sedRuns);
  }
  const auto row = [](const char* name, double a, double b, const char* unit) {
    std::printf("%-32s %12.3f%s %12.3f%s\n", name, a, unit, b, unit);
  };
  row("tramsel load+replace+save", fresh[0].total(), fresh[1].total(), " s");
  row("  load", fresh[0].load, fresh[1].load, " s");
  row("  replace", fresh[0].replace, fresh[1].replace, " s");
  row("  save", fresh[0].save, fresh[1].save, " s");
  row("tramsel, buffer reused", reused[0].total(), reused[1].total(), " s");
  row("sed -i (g / gI)", sed[0], sed[1], " s");
  row("cp (floor)", cp, cp, " s");
  row("tramsel / sed", fresh[0].total() / sed[0], fresh[1].total() / sed[1], "  ");
  row("tramsel, buffer reused / sed", reused[0].total() / sed[0], reused[1].total() / sed[1], "  ");
  row("tramsel / cp", fresh[0].total() / cp, fresh[1].total() / cp, "  ");
  std::printf("%-32s %14lld %14lld\n", "replacements", static_cast<long long>(counts[0]),
              static_cast<long long>(counts[1]));
  std::printf("%-32s %14s %14s\n", "output equals sed's", same[0] ? "yes" : "NO",
              same[1] ? "yes" : "NO");

  // (b) Every replacement forms the next occurrence at its joint.
  const std::string joined = std::string(joints, 'a') + std::string(joints, 'b');
  // Each step removes one 'b' and moves the joint: "aabb" becomes "aab", then "aa", two
  // replacements for two 'b'. So n of each letter take n replacements and leave n 'a'.
  std::printf("\n(b) 'a' x %zu + 'b' x %zu, 'ab' -> 'a' (%zu replacements at joints)\n", joints,
              joints, joints);
  const double joinTime = ReplaceInMemory(joined, "ab", "a", true, 5);
  std::printf("%-32s %12.3f s\n", "replace (median of 5)", joinTime);

  // (c) Doubling the input should double the time.
  std::printf("\n(c) growth when the input doubles (replace step, in memory, median of 5)\n");
  // Halving both numbers keeps the line length at 104, so only the number of lines differs from
  // the full text.
  const std::string half = MakeText(bytes / 2, occurrences / 2);
  // Time proportional to the input prints about x2.00, quadratic time about x4.00.
  const auto growth = [](const char* name, double small, double big) {
    std::printf("%-32s %10.3f s %10.3f s   x%.2f\n", name, small, big, big / small);
  };
  growth("text, match case", ReplaceInMemory(half, "alt", "neu", true, 5),
         ReplaceInMemory(text, "alt", "neu", true, 5));
  growth("text, ignore case", ReplaceInMemory(half, "ALT", "neu", false, 5),
         ReplaceInMemory(text, "ALT", "neu", false, 5));
  const std::string halfJoined = std::string(joints / 2, 'a') + std::string(joints / 2, 'b');
  growth("joints", ReplaceInMemory(halfJoined, "ab", "a", true, 5), joinTime);

  // rmdir removes only an empty folder, so the three files go first.
  unlink(original.c_str());
  unlink(copy.c_str());
  unlink(ours.c_str());
  rmdir(dir.c_str());
  // Speed does not affect the status; only a difference from sed's output, in either mode, gives
  // 1.
  return same[0] && same[1] ? 0 : 1;
}
