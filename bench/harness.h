#pragma once
// The benchmark's harness: every side runs in a child process of its own, whose peak memory the
// parent takes from wait4; the sides of a row run interleaved, round after round, so that a
// noisy stretch of this shared machine hits both sides of a ratio, and each ratio is taken from
// the pairs of one round; the table prints medians with their spread.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bench {

struct Config {
  bool quick = false;
  int runs = 5;      // rounds of the cheap rows
  int slowRuns = 3;  // rounds of the rows whose sides take seconds each
  int idleRuns = 2;  // rounds that wait for the machine to go idle first
  long treeFiles = 100'000;
  long long bigBytes = 200'000'000;
  long jointsHalf = 1'000'000;
  long millionFiles = 1'000'000;
  long long previewBytes = 50'000'000;
  int timeout = 150;  // seconds a side may take before it counts as hanging
  std::set<std::string> only;
  bool Wants(const char* row) const { return only.empty() || only.count(row) > 0; }
};

// What a child hands back through its pipe.
struct Report {
  double seconds = -1;  // < 0: the parent's clock counts
  long long n[4] = {0, 0, 0, 0};
  char error[240] = "";
};
void SetError(Report& report, const std::string& text);

struct Outcome {
  bool ok = false;
  bool timedOut = false;
  double seconds = 0;
  long long n[4] = {0, 0, 0, 0};
  double peakMB = 0;
  std::string error;
};

// Runs body in a child; an alarm ends it when it takes longer than timeout seconds.
Outcome InChild(const std::function<Report()>& body, int timeout);
// Runs a command; n[0] is the number of lines it printed when countLines, else its output is
// dropped. The time is the parent's, from start to end of the process.
Outcome Exec(std::vector<std::string> args, int timeout, bool countLines = false);
// Ends the benchmark where a step that makes data fails.
void Must(const Outcome& outcome, const std::string& what);

// One side of a row: how to run it once (its data made afresh where it changes it), and what
// it must have left: check names what disagreed, empty when right, and sets the count shown.
struct Side {
  using Check = std::function<std::string(const Outcome&, long long& count)>;
  Side(std::string sideName, std::function<Outcome()> runOnce, Check checkRun)
      : name(std::move(sideName)), run(std::move(runOnce)), check(std::move(checkRun)) {}

  std::string name;
  std::function<Outcome()> run;
  Check check;

  // Filled by the rounds: a time per round, nullopt where it failed.
  std::vector<std::optional<double>> times;
  double peakMB = 0;
  long long count = -1;
  std::string error;  // the first failure; a side that hung runs no more
  bool hung = false;

  bool Ok() const;
  double Median() const;
};

// Runs the sides one after the other, round after round.
void RunRounds(const std::vector<Side*>& sides, int rounds, const std::string& row);

// a / b from the runs of the same rounds: median and spread of the pairs.
struct Ratio {
  double median = 0, min = 0, max = 0;
  int pairs = 0;
};
std::optional<Ratio> PairedRatio(const Side& a, const Side& b);
std::optional<Ratio> PairedRatio(const std::vector<double>& ratios);

// The table.
void Heading(const std::string& row, const std::string& data);
void Note(const std::string& text);
void PrintSide(const Side& side);
// A ratio against its goal (<= goal); without a goal it only gives scale.
void PrintRatio(const std::string& label, const std::optional<Ratio>& ratio,
                std::optional<double> goal, const std::string& goalText = {});
// A plain figure against a goal of its own.
void PrintGoal(const std::string& label, const std::string& value, const std::string& goalText,
               std::optional<bool> met);
void Progress(const std::string& text);
void EndProgress();
bool AllAgreed();

std::string Grouped(long long value);
std::string Duration(double seconds);
std::string Format(const char* format, double value);
std::string Mismatch(const char* what, long long got, long long expected);

// The work folder and the machine's state.
class Bench {
 public:
  explicit Bench(Config config);
  ~Bench();
  const Config& config() const { return config_; }
  const std::string& work() const { return work_; }
  // A new folder below the work folder.
  std::string Fresh(const char* tag);
  double idleMB() const { return idleMB_; }
  void SetIdleMB(double mb) { idleMB_ = mb; }

  // This VM hands freed memory back to its host within seconds, and the first touch of memory
  // the host has taken back costs about 0.35 s per 200 MB. A side that should meet the machine
  // as one without that cost starts right after a child has touched and freed more than it
  // needs; one that should meet it as a user does after a while of reading starts after 12 s
  // without work.
  void WarmMemory() const;
  void WaitIdle() const;

 private:
  Config config_;
  std::string work_;
  int serial_ = 0;
  double idleMB_ = 0;
};

// Small file helpers.
void RemoveTree(const std::string& path);
// Writes back what the data's making or the last side left dirty, so that it does not drain
// into the next side's time.
void Settle(const std::string& path);
std::string MakeFolder(const std::string& path);
bool OnPath(const std::string& tool);

}  // namespace bench
