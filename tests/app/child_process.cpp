/*
 * Runs one named scene in a fresh process of the same test binary and collects what it printed.
 * Scene objects put their bodies into a shared map during static initialization. In the parent,
 * RunScene sets the scene's name in the environment and starts the binary again; in the child,
 * RunRequestedScene finds the name in the map and calls the body. Results come back as text:
 * ReportFact prints prefixed lines, which RunScene reads from a pipe and parses into facts.
 */
#include "child_process.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>

namespace tramsel::app::testing {

namespace {

constexpr char kSceneVariable[] = "TRAMSEL_TEST_SCENE";
constexpr char kFactPrefix[] = "fact ";

// A function-local static, built on first use: Scene constructors in other source files may run
// before this file's own globals exist.
std::map<std::string, std::function<void()>>& Scenes() {
  static std::map<std::string, std::function<void()>> scenes;
  return scenes;
}

}  // namespace

Scene::Scene(const char* name, std::function<void()> body) { Scenes()[name] = std::move(body); }

// The reader splits at the first '=' and at line ends, so a key must hold no '=' and a value no
// line break. The flush gets the line out even if the scene crashes next.
void ReportFact(const std::string& key, const std::string& value) {
  std::cout << kFactPrefix << key << '=' << value << std::endl;
}

bool RunRequestedScene(int& exitCode) {
  const char* name = getenv(kSceneVariable);
  if (!name) return false;
  const auto scene = Scenes().find(name);
  if (scene == Scenes().end()) {
    std::cerr << "no scene " << name << '\n';
    exitCode = 2;
    return true;
  }
  scene->second();
  exitCode = 0;
  return true;
}

std::vector<std::string> UnderWindowManager() {
  const auto script = std::filesystem::path(__FILE__).parent_path() / "with_window_manager.sh";
  return {"bash", script.string()};
}

std::string Fact(const ChildRun& run, const std::string& key) {
  const auto it = run.facts.find(key);
  return it == run.facts.end() ? std::string() : it->second;
}

std::vector<std::string> UnderWayland() {
  const auto script = std::filesystem::path(__FILE__).parent_path() / "with_wayland.sh";
  return {"bash", script.string()};
}

ChildRun RunScene(const std::string& scene, const std::vector<std::string>& environment,
                  const std::vector<std::string>& launcher) {
  ChildRun run;
  // Resolved here, because behind a launcher /proc/self/exe would name the launcher's own binary.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> command = launcher;
  command.push_back(self);

  // Prepared before the fork: the child only switches streams and runs the command.
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    variables[text.substr(0, text.find('='))] = text;
  }
  variables[kSceneVariable] = std::string(kSceneVariable) + "=" + scene;
  // Applied last, so the caller's entries win over inherited ones. The pointers collected next
  // point into these strings, so the map must not change afterwards.
  for (const std::string& entry : environment) variables[entry.substr(0, entry.find('='))] = entry;
  std::vector<char*> envp;
  for (auto& [name, entry] : variables) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (std::string& part : command) argv.push_back(part.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) return run;
  const pid_t child = fork();
  if (child == 0) {
    // Its own process group: a timeout ends the launcher's servers too.
    setpgid(0, 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // With this copy of the write end left open, read would never report the end of the output.
  close(out[1]);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool timedOut = false;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) == 0) {
      timedOut = true;
      break;
    }
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  if (timedOut) kill(-child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (!timedOut && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);

  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(kFactPrefix, 0) != 0) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    // For "fact scale=2" the prefix is 5 characters and '=' stands at 10, so the key is the 5
    // characters "scale" and the value "2".
    run.facts[line.substr(sizeof kFactPrefix - 1, equals - (sizeof kFactPrefix - 1))] =
        line.substr(equals + 1);
  }
  return run;
}

}  // namespace tramsel::app::testing
