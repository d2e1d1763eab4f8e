#include "core/placement_store.h"

#include "core/file_io.h"
#include "core/safe_write.h"
#include "core/unique_fd.h"

// Names and values are bytes; only the byte interface (CSimpleIniA) is used, so the header
// needs no wide-character converter. The library holds the template's code.
#define SI_NO_CONVERSION
#include <SimpleIni.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/errors.h"

namespace tramsel {

namespace {

// Windows profile files match section and key names without regard to case; so does this.
using Ini = CSimpleIniA;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<int> ParseInt(std::string_view s) {
  s = Trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<PlacementRect> ParseRect(std::string_view s) {
  int v[4];
  for (int i = 0; i < 4; ++i) {
    const std::size_t comma = i < 3 ? s.find(',') : s.size();
    if (comma == std::string_view::npos) return std::nullopt;
    const std::optional<int> n = ParseInt(s.substr(0, comma));
    if (!n) return std::nullopt;
    v[i] = *n;
    s.remove_prefix(i < 3 ? comma + 1 : comma);
  }
  const PlacementRect rect{v[0], v[1], v[2], v[3]};
  // Computed in 64 bits: a hand-edited store may hold values near the int limits.
  if (static_cast<long long>(rect.right) - rect.left <= 0 ||
      static_cast<long long>(rect.bottom) - rect.top <= 0 ||
      static_cast<long long>(rect.right) - rect.left > INT_MAX ||
      static_cast<long long>(rect.bottom) - rect.top > INT_MAX)
    return std::nullopt;
  return rect;
}

std::string FormatRect(const PlacementRect& r) {
  char text[64];
  std::snprintf(text, sizeof text, "%d,%d,%d,%d", r.left, r.top, r.right, r.bottom);
  return text;
}

enum class ReadResult { kRead, kMissing, kFailed };

ReadResult ReadWhole(const std::string& path, std::string& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  out.clear();
  char chunk[8192];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return ReadResult::kFailed;
    }
    out.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  return ReadResult::kRead;
}

// Replaces target's content with data through a new file beside it: a reader, or a failure
// half-way, sees either the old content or the new one. An existing file keeps its mode.
bool ReplaceFile(const std::string& target, std::string_view data) {
  const UniqueFd folder(open(FolderOf(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const std::size_t slash = target.rfind('/');
  return folder.valid() &&
         WriteWholeFile(folder.get(),
                        slash == std::string::npos ? target : target.substr(slash + 1), data);
}

}  // namespace

std::string PlacementStorePath(std::string_view executablePath, const char* xdgConfigHome,
                               const char* home) {
  std::string folder;
  // The XDG rule: a relative or empty value is ignored.
  if (xdgConfigHome && xdgConfigHome[0] == '/') {
    folder = xdgConfigHome;
  } else {
    if (home && home[0] != '\0') {
      folder = home;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
      folder = pw->pw_dir;
    }
    folder += "/.config";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();

  std::string_view name = executablePath;
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos)
    name = name.substr(0, dot);
  return folder + (folder == "/" ? "" : "/") + std::string(name) + ".INI";
}

std::string ScreenKey(std::string_view key, ScreenSize screen) {
  return std::string(key) + "(" + std::to_string(screen.width) + "x" +
         std::to_string(screen.height) + ")";
}

PlacementStore::PlacementStore(std::string path, std::string section)
    : path_(std::move(path)), section_(std::move(section)) {}

RestoredPlacement ParsePlacement(std::string_view data, const std::string& section,
                                 ScreenSize screen, int pixelsPerInch, int formVersion) {
  RestoredPlacement result;
  Ini ini;
  if (ini.LoadData(data.data(), data.size()) < 0) return result;
  const auto value = [&](const std::string& key) -> std::optional<std::string_view> {
    const char* v = ini.GetValue(section.c_str(), key.c_str(), nullptr);
    if (!v) return std::nullopt;
    return std::string_view(v);
  };
  const auto integer = [&](const char* key) -> std::optional<int> {
    const auto v = value(key);
    return v ? ParseInt(*v) : std::nullopt;
  };

  if (integer("FormVersion").value_or(0) < formVersion) return result;
  if (const int show = integer("ShowCmd").value_or(kShowNormal);
      show == kShowMinimized || show == kShowMaximized)
    result.showCmd = show;
  // A store without the key was written by hand; its rectangle is taken as meant for now.
  if (integer("PixelsPerInch").value_or(pixelsPerInch) != pixelsPerInch) return result;
  if (const auto v = value("NormPos")) result.bareNormPos = ParseRect(*v);
  if (const auto v = value(ScreenKey("NormPos", screen))) result.normPos = ParseRect(*v);
  if (!result.normPos) result.normPos = result.bareNormPos;
  return result;
}

RestoredPlacement PlacementStore::Read(ScreenSize screen, int pixelsPerInch,
                                       int formVersion) const {
  std::string data;
  if (ReadWhole(path_, data) != ReadResult::kRead) return {};
  return ParsePlacement(data, section_, screen, pixelsPerInch, formVersion);
}

void PlacementStore::Write(const StoredPlacement& placement, ScreenSize screen) const {
  const auto fail = [this] { throw Error("nach " + path_ + " kann nicht geschrieben werden"); };

  // A link to the store (a dotfile manager's) stays a link: its target is replaced.
  std::string target = path_;
  struct stat st;
  if (lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* resolved = realpath(path_.c_str(), nullptr);
    if (!resolved) fail();
    target = resolved;
    std::free(resolved);
  }
  if (!MakeFolders(FolderOf(target))) fail();

  Ini ini;
  ini.SetSpaces(false);
  std::string data;
  switch (ReadWhole(target, data)) {
    case ReadResult::kRead:
      if (ini.LoadData(data) < 0) fail();
      break;
    case ReadResult::kMissing:
      break;
    case ReadResult::kFailed:
      // Writing now would lose the other sections of a file that could not be read.
      fail();
  }

  const char* section = section_.c_str();
  const auto set = [&](const std::string& key, const std::string& value) {
    if (ini.SetValue(section, key.c_str(), value.c_str()) < 0) fail();
  };
  set("FormVersion", std::to_string(placement.formVersion));
  set("Flags", std::to_string(placement.flags));
  set("ShowCmd", std::to_string(placement.showCmd));
  set("PixelsPerInch", std::to_string(placement.pixelsPerInch));
  set(ScreenKey("MinMaxPos", screen), FormatRect(placement.minMaxPos));
  set("MinMaxPos", FormatRect(placement.minMaxPos));
  set(ScreenKey("NormPos", screen), FormatRect(placement.normPos));
  set("NormPos", FormatRect(placement.bareNormPos.value_or(placement.normPos)));
  set("Visible", placement.visible ? "1" : "0");

  std::string text;
  if (ini.Save(text) < 0) fail();
  if (!ReplaceFile(target, text)) fail();
}

}  // namespace tramsel
