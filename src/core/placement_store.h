#pragma once
// The file that keeps a window's placement between runs: an INI file in the user's
// configuration folder, one section per window, written whole or not at all.
#include <optional>
#include <string>
#include <string_view>

namespace tramsel {

// left, top, right, bottom; right and bottom lie just outside the window.
struct PlacementRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const PlacementRect&) const = default;
};

struct ScreenSize {
  int width = 0;
  int height = 0;
};

inline constexpr int kShowNormal = 1;
inline constexpr int kShowMinimized = 2;
inline constexpr int kShowMaximized = 3;

// Everything a store writes.
struct StoredPlacement {
  int formVersion = 0;
  int flags = 0;
  int showCmd = kShowNormal;
  int pixelsPerInch = 96;
  PlacementRect minMaxPos;  // the minimized position (left, top), the maximized one (right, bottom)
  PlacementRect normPos;    // the outer rectangle in the normal state
  // Written under the bare key instead of normPos, where given: a session that cannot know
  // the window's place keeps each key's own.
  std::optional<PlacementRect> bareNormPos;
  bool visible = true;
};

// What a restore applies.
struct RestoredPlacement {
  int showCmd = kShowNormal;                 // always 1, 2 or 3
  std::optional<PlacementRect> normPos;      // only when written at the current pixels per inch
  std::optional<PlacementRect> bareNormPos;  // the bare key's own, under the same condition
};

// "$XDG_CONFIG_HOME/<name>.INI" (default ~/.config), where <name> is the executable's file
// name with its extension replaced. xdgConfigHome and home may be null.
std::string PlacementStorePath(std::string_view executablePath, const char* xdgConfigHome,
                               const char* home);

// What a store file's bytes give for a section; never fails: a missing section or key, or
// bytes that are no INI text, give the defaults. PlacementStore::Read reads through it.
RestoredPlacement ParsePlacement(std::string_view data, const std::string& section,
                                 ScreenSize screen, int pixelsPerInch, int formVersion);

class PlacementStore {
 public:
  PlacementStore(std::string path, std::string section);

  const std::string& Path() const { return path_; }

  // Never fails: a missing or unreadable file, section or key gives the defaults. The
  // rectangles are read from the key with the screen size appended where it holds a valid
  // value, else from the bare key.
  RestoredPlacement Read(ScreenSize screen, int pixelsPerInch, int formVersion) const;

  // Writes the section's keys and keeps every other section and key of the file. The file is
  // replaced through a temporary file in the same folder, so a failure leaves it as it was.
  // Creates the folder if missing. Throws Error("nach <path> kann nicht geschrieben werden").
  void Write(const StoredPlacement& placement, ScreenSize screen) const;

 private:
  std::string path_;
  std::string section_;
};

// Key names as written: "NormPos(1024x768)" and "NormPos".
std::string ScreenKey(std::string_view key, ScreenSize screen);

}  // namespace tramsel
