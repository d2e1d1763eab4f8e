/*
 * Walks folder trees with plain system calls, either to time the least work a task needs or to
 * count what a side left behind. BareWalk finds the files and hands each path to a callback; the
 * functions outside the unnamed namespace differ in what they do with it. The two loops that
 * change files collect their whole list before the clock starts, so they measure the changes
 * without the search. Files they cannot handle are missing from n[0], while CountWords stops with
 * an error at the first unreadable one.
 */
#include "loops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "bench_data.h"

namespace bench {
namespace {

// Compares what follows the last dot and folds A-Z in name alone, so extension must come in lower
// case: "a.HTML" matches "html", "x.tar.gz" matches "gz" but not "tar.gz".
bool HasExtension(std::string_view name, std::string_view extension) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.size() - dot - 1 != extension.size()) return false;
  for (std::size_t i = 0; i < extension.size(); ++i) {
    char c = name[dot + 1 + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  return true;
}

template <typename F>
void BareWalk(const std::string& root, std::string_view extension, F&& onFile) {
  // A stack of pending folders replaces recursion, so the depth of the tree costs no call stack
  // and one directory is open at a time.
  std::vector<std::string> stack{root};
  while (!stack.empty()) {
    // Moved out before the pop, because the pushes below may reallocate the stack while folder is
    // still in use.
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) continue;
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_type == DT_DIR) {
        // The test for a leading dot also drops "." and "..", without which the walk would go
        // round in circles.
        if (entry->d_name[0] != '.') stack.push_back(folder + "/" + entry->d_name);
      } else if (HasExtension(entry->d_name, extension)) {
        onFile(folder + "/" + entry->d_name);
      }
    }
    closedir(dir);
  }
}

// Resizes into to the size fstat gives and reuses its capacity from file to file. After a failed
// read into may hold part of the content.
bool ReadWhole(const std::string& path, std::string& into) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok) {
    into.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < into.size()) {
      const ssize_t n = read(fd, into.data() + done, into.size() - done);
      // Zero means the file ended before its stated size, a negative value an error; both leave
      // done short, and the result is false.
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ok = done == into.size();
  }
  close(fd);
  return ok;
}

// Moves on by one character even after a match, so "aa" counts twice in "aaa"; "neu" and "alt"
// cannot overlap themselves. The sum in the loop's condition also copes with a text shorter than
// the word.
long long CountFolded(std::string_view text, std::string_view lowerWord) {
  long long count = 0;
  for (std::size_t i = 0; i + lowerWord.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < lowerWord.size()) {
      char c = text[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != lowerWord[k]) break;
      ++k;
    }
    if (k == lowerWord.size()) ++count;
  }
  return count;
}

}  // namespace

std::vector<std::string> ListFiles(const std::string& root, std::string_view extension) {
  std::vector<std::string> files;
  BareWalk(root, extension, [&](std::string&& path) { files.push_back(std::move(path)); });
  return files;
}

Report BareWalkCount(const std::string& root) {
  Report report;
  const Clock::time_point start = Clock::now();
  long long count = 0;
  BareWalk(root, "html", [&](std::string&&) { ++count; });
  report.seconds = Seconds(start);
  report.n[0] = count;
  return report;
}

Report RenameLoop(const std::string& root, std::string_view from, std::string_view to) {
  std::vector<std::pair<std::string, std::string>> names;
  BareWalk(root, from, [&](std::string&& path) {
    // Keeps the path up to and including its last dot: "d/f1.html" with to = "bak" gives
    // "d/f1.bak". This must come before path is moved away.
    std::string renamed = path.substr(0, path.rfind('.') + 1);
    renamed += to;
    names.emplace_back(std::move(path), std::move(renamed));
  });
  Report report;
  const Clock::time_point start = Clock::now();
  for (const auto& [oldName, newName] : names) {
    if (rename(oldName.c_str(), newName.c_str()) == 0) ++report.n[0];
  }
  report.seconds = Seconds(start);
  return report;
}

Report ReadWriteLoop(const std::string& root, bool beside) {
  const std::vector<std::string> files = ListFiles(root, "html");
  Report report;
  std::string text;
  text.reserve(1 << 16);
  std::string temp;
  const Clock::time_point start = Clock::now();
  for (const std::string& path : files) {
    if (!ReadWhole(path, text)) continue;
    temp = path + ".new";
    // With O_EXCL a leftover .new file makes the open fail and the original stays as it is,
    // uncounted.
    const int fd = beside ? open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)
                          : open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) continue;
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
    if (done == text.size() && (!beside || rename(temp.c_str(), path.c_str()) == 0)) ++report.n[0];
  }
  report.seconds = Seconds(start);
  return report;
}

Report CountWords(const std::string& root, std::string_view extension) {
  Report report;
  std::string text;
  for (const std::string& path : ListFiles(root, extension)) {
    if (!ReadWhole(path, text)) {
      SetError(report, "cannot read " + path);
      break;
    }
    ++report.n[0];
    report.n[1] += CountFolded(text, "neu");
    report.n[2] += CountFolded(text, "alt");
    report.n[3] += static_cast<long long>(text.size());
  }
  return report;
}

Report CountExtensions(const std::string& root, std::vector<std::string> extensions) {
  Report report;
  // Each extension gets a walk of its own and the slot of its position; the bound of 4 is the size
  // of n.
  for (std::size_t i = 0; i < extensions.size() && i < 4; ++i)
    BareWalk(root, extensions[i], [&](std::string&&) { ++report.n[i]; });
  return report;
}

}  // namespace bench
