#pragma once
// Reproducible benchmark data: folder trees with a share of ".html" files in mixed case and
// hidden ".git" folders, and texts with a known number of occurrences of "alt" in mixed case.
// Fixed seeds and plain modulo (not std::uniform_int_distribution, whose results differ
// between standard libraries), so every machine builds the same bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

// A new folder below $TMPDIR (or /tmp), without the trailing '/'.
inline std::string MakeTempFolder(const char* prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp " + pattern);
  return pattern;
}

inline void WriteWhole(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) Fail("create " + path);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) Fail("write " + path);
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  std::uint32_t Below(std::uint32_t n) { return engine_() % n; }

 private:
  std::mt19937 engine_;
};

struct Tree {
  long htmlFiles = 0;  // outside hidden folders: what a search for "html" lists
  long files = 0;      // created
  long folders = 0;
  long hiddenFolders = 0;
  long occurrences = 0;  // of "alt" in the listed files, when they have content
};

struct TreeOptions {
  long files = 0;
  long folders = 0;  // 0: one per 20 files
  // Only the files a search for "html" lists, at the paths they have in the whole tree.
  bool onlyListed = false;
  // Content of a listed file by its number; adds its occurrences of "alt". Empty files if unset.
  std::function<std::string(long index, long* occurrences)> content;
};

// Builds the tree inside root (an existing, empty folder without the trailing '/').
inline Tree MakeTree(const std::string& root, const TreeOptions& options) {
  Random random(20240531);
  Tree tree;
  struct Folder {
    std::string path;
    bool hidden;
    bool hasGit;
  };
  std::vector<Folder> folders{{root, false, false}};
  const long folderCount = std::max(1L, options.folders ? options.folders : options.files / 20);
  while (static_cast<long>(folders.size()) < folderCount) {
    const std::size_t parent = random.Below(static_cast<std::uint32_t>(folders.size()));
    if (folders[parent].hidden) continue;
    const bool git = !folders[parent].hasGit && random.Below(100) < 3;
    std::string path = folders[parent].path + "/";
    path += git ? std::string(".git") : "dir" + std::to_string(folders.size());
    if (mkdir(path.c_str(), 0755) != 0) Fail("mkdir " + path);
    if (git) folders[parent].hasGit = true;
    folders.push_back({std::move(path), git, false});
  }

  static const char* const kHtml[] = {"html", "HTML", "Html", "hTmL"};
  static const char* const kOther[] = {"txt", "htm", "css", "js", "png", "htmlx", "md"};
  for (long i = 0; i < options.files; ++i) {
    const Folder& folder = folders[random.Below(static_cast<std::uint32_t>(folders.size()))];
    const bool html = random.Below(10) == 0;
    const std::string path = folder.path + "/file" + std::to_string(i) + "." +
                             (html ? kHtml[random.Below(4)] : kOther[random.Below(7)]);
    const bool listed = html && !folder.hidden;
    if (options.onlyListed && !listed) continue;
    if (listed && options.content) {
      WriteWhole(path, options.content(i, &tree.occurrences));
    } else {
      WriteWhole(path, {});
    }
    ++tree.files;
    if (listed) ++tree.htmlFiles;
  }
  tree.folders = static_cast<long>(folders.size());
  tree.hiddenFolders = std::count_if(folders.begin(), folders.end(),
                                     [](const Folder& folder) { return folder.hidden; });
  return tree;
}

// Words that neither hold "alt" or "neu" in any case nor form them with a neighbour.
inline constexpr const char* kFillerWords[] = {
    "Haus",  "Baum",  "Wasser", "Licht", "Stein",  "Weg",   "Feld", "Garten",
    "Tisch", "Brot",  "Wolke",  "Regen", "Sonne",  "Mond",  "Berg", "Fenster",
    "div",   "class", "href",   "span",  "<p>",    "</p>",  "Zug",  "Wiese",
    "Ufer",  "Hof",   "Kirche", "Dorf",  "Bruder", "Schiff"};
inline constexpr const char* kOccurrences[] = {"alt", "alt", "Alt", "ALT"};

// A text of 1 to 8 KB in LF lines with 3 to 7 occurrences of "alt" in mixed case; the same
// for the same index on every machine.
inline std::string SmallText(long index, long* occurrences) {
  Random random(static_cast<std::uint32_t>(index) * 2654435761u + 7u);
  const std::size_t size = 1024 + random.Below(7 * 1024 + 1);
  const long wanted = 3 + random.Below(5);
  std::string text;
  text.reserve(size + 16);
  std::size_t lineLength = 0;
  while (text.size() < size) {
    const char* word = kFillerWords[random.Below(std::size(kFillerWords))];
    text += word;
    lineLength += std::strlen(word);
    if (lineLength > 60) {
      text += '\n';
      lineLength = 0;
    } else {
      text += ' ';
      ++lineLength;
    }
  }
  text.resize(size);
  if (!text.empty()) text.back() = '\n';
  // The occurrences go at spread positions, each replacing one byte before a break, so that
  // they stand apart from each other and from the filler.
  long placed = 0;
  for (long k = 0; k < wanted; ++k) {
    std::size_t at = size * static_cast<std::size_t>(k + 1) / static_cast<std::size_t>(wanted + 1);
    const std::size_t br = text.find('\n', at);
    if (br == std::string::npos || br < 1) continue;
    text.insert(br, std::string(" ") + kOccurrences[random.Below(4)]);
    ++placed;
  }
  *occurrences += placed;
  return text;
}

struct BigText {
  long long bytes = 0;
  long long occurrences = 0;
  long long lowerCase = 0;  // of those, spelt "alt" exactly
};

// Writes lines of exactly 100 bytes (LF included), each with one occurrence of "alt" in mixed
// case, up to the given size, and returns what it wrote.
inline BigText WriteBigText(const std::string& path, long long bytes) {
  constexpr std::size_t kLine = 100;
  Random random(42);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) Fail("create " + path);
  BigText big;
  std::string chunk;
  std::string line;
  const long long lines = bytes / static_cast<long long>(kLine);
  for (long long i = 0; i < lines; ++i) {
    line.clear();
    const std::uint32_t slot = random.Below(8);
    for (std::uint32_t w = 0; line.size() < kLine; ++w) {
      if (w == slot) {
        const char* occurrence = kOccurrences[random.Below(4)];
        if (std::strcmp(occurrence, "alt") == 0) ++big.lowerCase;
        line += occurrence;
      } else {
        line += kFillerWords[random.Below(std::size(kFillerWords))];
      }
      line += ' ';
    }
    // Cutting keeps the occurrence whole: it is one of the first eight words, and the seven
    // before it take at most 56 bytes with their spaces.
    line.resize(kLine - 1);
    line += '\n';
    ++big.occurrences;
    chunk += line;
    if (chunk.size() >= (1u << 20) || i + 1 == lines) {
      for (std::size_t done = 0; done < chunk.size();) {
        const ssize_t n = write(fd, chunk.data() + done, chunk.size() - done);
        if (n <= 0) Fail("write " + path);
        done += static_cast<std::size_t>(n);
      }
      big.bytes += static_cast<long long>(chunk.size());
      chunk.clear();
    }
  }
  close(fd);
  return big;
}

// "a" x n then "b" x n: every replacement of "ab" by "a" forms the next occurrence.
inline void WriteJoints(const std::string& path, long n) {
  std::string text(static_cast<std::size_t>(n), 'a');
  text.append(static_cast<std::size_t>(n), 'b');
  WriteWhole(path, text);
}

}  // namespace bench
