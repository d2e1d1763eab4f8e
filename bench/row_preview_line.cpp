// preview line: a click on a listed text of 1 MB in a single line, as minified HTML and
// JavaScript are, until the preview is shown and painted.
// batch beside the preview: "Ersetzen !" on 192 files, one of them 700 KiB in a single line,
// with the preview hidden and with it open: the open preview may cost its painting, no more.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "rows.h"
#include "windows.h"

namespace bench {

namespace {

constexpr int kBatchFiles = 192;

// A single line of the given size as minified HTML holds one: an image inlined as a data
// address, letters without a place to wrap them. Returns the occurrences of "alt" (any case).
long long WriteOneLine(const std::string& path, long long bytes) {
  static constexpr char kHead[] = "<img alt=\"alt\" src=\"data:image/png;base64,";
  static constexpr char kData[] = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk";
  std::string text = kHead;
  while (static_cast<long long>(text.size()) + 2 < bytes)
    text.append(kData,
                std::min(sizeof kData - 1, static_cast<std::size_t>(bytes) - 2 - text.size()));
  text += "\">";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    Fail("write " + path);
  close(fd);
  return 2;
}

// 191 texts of 4 KB in lines and one of 700 KiB in one line; returns the occurrences of "alt".
long long MakeBatchFiles(const std::string& folder) {
  long long occurrences = 0;
  const std::string lines = [] {
    std::string text;
    while (text.size() < 4'000) text += "Eine Zeile mit alt und noch etwas Text dazu.\n";
    return text;
  }();
  for (int i = 0; i < kBatchFiles; ++i) {
    const std::string path = folder + "/" + std::to_string(1000 + i) + ".html";
    if (i == kBatchFiles / 2) {
      occurrences += WriteOneLine(path, 700 * 1024);
      continue;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size()))
      Fail("write " + path);
    close(fd);
    occurrences += static_cast<long long>(lines.size() / 45);
  }
  return occurrences;
}

}  // namespace

void PreviewLineRow(Bench& bench) {
  const Config& config = bench.config();
  const std::string folder = bench.Fresh("preview-line");
  constexpr long long kBytes = 1'000'000;
  Must(InChild(
           [&] {
             WriteOneLine(folder + "/line.txt", kBytes);
             return Report{};
           },
           600),
       "making the one-line file");
  Settle(folder);
  Heading("preview line",
          "one listed text of 1 MB in a single line; count = bytes in the "
          "preview's buffer");
  Side window{"Tramsel: click the entry until shown and painted",
              [&] {
                bench.WarmMemory();
                return InChild([&] { return WindowPreview(folder); }, config.timeout);
              },
              [&](const Outcome& o, long long& count) {
                count = o.n[0];
                return Mismatch("buffer bytes", o.n[0], kBytes) +
                       (o.n[1] ? "" : "not shown and painted");
              }};
  RunRounds({&window}, config.runs, "preview line");
  PrintSide(window);
  PrintGoal("shown and painted", window.Ok() ? Duration(window.Median()) : "n/a", "goal <= 1 s",
            window.Ok() ? std::optional<bool>(window.Median() <= 1) : std::nullopt);
  RemoveTree(folder);
}

void BatchPreviewRow(Bench& bench) {
  const Config& config = bench.config();
  std::string folder;
  long long occurrences = 0;
  const auto fresh = [&] {
    folder = bench.Fresh("batch-preview");
    const Outcome made = InChild(
        [&] {
          Report report;
          report.n[0] = MakeBatchFiles(folder);
          return report;
        },
        600);
    Must(made, "making the batch's files");
    occurrences = made.n[0];
    Settle(folder);
  };
  Heading("batch beside the preview",
          std::to_string(kBatchFiles) +
              " listed texts, 191 of 4 KB in lines and one of 700 KiB in a single line; count = "
              "replacements");
  std::vector<double> painting, paintEvents;
  const auto side = [&](const std::string& name, bool previewOpen) {
    return Side{name,
                [&, previewOpen] {
                  fresh();
                  return InChild([&] { return WindowReplaceBeside(folder, "html", previewOpen); },
                                 config.timeout);
                },
                [&, previewOpen](const Outcome& o, long long& count) {
                  count = o.n[1];
                  if (previewOpen && o.ok) {
                    painting.push_back(static_cast<double>(o.n[2]) / 1e6);
                    paintEvents.push_back(static_cast<double>(o.n[3]) / 1e6);
                  }
                  RemoveTree(folder);
                  return Mismatch("listed", o.n[0], kBatchFiles) +
                         Mismatch("replacements", o.n[1], occurrences);
                }};
  };
  Side hidden = side("Tramsel: Ersetzen !, the preview hidden", false);
  Side open = side("Tramsel: Ersetzen !, the preview open", true);
  RunRounds({&hidden, &open}, config.slowRuns, "batch beside the preview");
  PrintSide(hidden);
  PrintSide(open);
  PrintRatio("the preview open / hidden", PairedRatio(open, hidden), std::nullopt);
  if (hidden.Ok() && open.Ok() && !painting.empty()) {
    const auto median = [](std::vector<double> values) {
      std::sort(values.begin(), values.end());
      return values[values.size() / 2];
    };
    const double paint = median(painting);
    const double extra = open.Median() - hidden.Median();
    PrintGoal("extra time with the preview open", Duration(std::max(0.0, extra)),
              "goal <= painting the preview, " + Duration(paint) + " (its paint events " +
                  Duration(median(paintEvents)) + ") (+ 0.1 s of noise)",
              extra <= paint + 0.1);
  }
}

}  // namespace bench
