#pragma once
// Some conditions cannot be changed inside a running Qt program: the screen's scale, a window
// manager on a real X server. A test then runs a scene of this test program again as a child
// under those conditions; the scene reports what it saw as facts, and the test checks them.
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tramsel::app::testing {

struct ChildRun {
  int exitCode = -1;                         // -1: killed or timed out
  std::string output;                        // everything it printed, for failure messages
  std::map<std::string, std::string> facts;  // what the scene reported
};

// A fact that a run reported; empty where it reported none.
std::string Fact(const ChildRun& run, const std::string& key);

// Runs the scene in a child of this test program with the extra environment (NAME=value
// entries), through launcher when given (a command that ends by running its arguments).
ChildRun RunScene(const std::string& scene, const std::vector<std::string>& environment,
                  const std::vector<std::string>& launcher = {});

// The launcher that starts a virtual X server of its own with a window manager on it.
std::vector<std::string> UnderWindowManager();
// The launcher that starts a headless Wayland compositor of its own.
std::vector<std::string> UnderWayland();

// In the child: what the scene saw.
void ReportFact(const std::string& key, const std::string& value);

// A scene that a child can run; defined at namespace scope in a test file.
struct Scene {
  Scene(const char* name, std::function<void()> body);
};

// Runs the scene named in TRAMSEL_TEST_SCENE, if any; returns false when there is none.
bool RunRequestedScene(int& exitCode);

}  // namespace tramsel::app::testing
