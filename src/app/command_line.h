#pragma once
// The command line, "tramsel [ORDNER]": help and version answered without a window, so without
// a display; the folder opened in the directory list; a German message instead of Qt's abort
// where no display can be opened.
#include <QtGlobal>
#include <optional>
#include <string>
#include <vector>

namespace tramsel::app {

class DirectoryListBox;

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  std::optional<std::string> folder;  // the folder given, as typed
  std::string error;                  // for kUsageError: what is wrong, in German
};

// Reads the arguments after the program's name. The first of --help, -h and --version before
// "--" decides, whatever else stands there; otherwise at most one folder, and "--" makes
// whatever follows a folder even where it begins with "-". Qt's own options (-platform,
// -style, ...) are errors here: QApplication takes them out of the arguments first.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

std::string HelpText();
std::string VersionText();
// Printed where the arguments are wrong: what is wrong, then where the help is.
std::string UsageErrorText(const std::string& error);

// Answers --help and --version on standard output, before anything of Qt's is made; returns
// the exit status then, nothing where the program is to start.
std::optional<int> AnswerWithoutWindow(int argc, char* argv[]);

// The folder given, as an absolute path, "." components and repeated or trailing "/" dropped.
// A relative folder is taken from workingDir; one with ".." is resolved as the system resolves
// it (a link before the ".." leads to the parent of its target), where it exists.
std::string AbsoluteFolder(const std::string& folder, const std::string& workingDir);

// Opens the folder given on the command line in the directory list. One that cannot be opened
// shows the error box, and the list keeps the folder it had.
void OpenGivenFolder(DirectoryListBox& list, const std::string& folder);

// While it lives (around the making of the QApplication), Qt's failure to open a display ends
// the program with status 1 and a German message on standard error, instead of Qt's abort.
// Qt's own messages meanwhile are held back; they follow the German one, or are passed on when
// the guard ends.
class DisplayGuard {
 public:
  DisplayGuard();
  ~DisplayGuard();
  DisplayGuard(const DisplayGuard&) = delete;
  DisplayGuard& operator=(const DisplayGuard&) = delete;

 private:
  QtMessageHandler previous_;
};

// What the program says on standard error where no display can be opened.
inline constexpr const char* kNoDisplayMessage =
    "tramsel: Keine grafische Anzeige erreichbar, das Fenster kann nicht geöffnet werden.\n"
    "Tramsel braucht eine X11- oder Wayland-Sitzung (Umgebungsvariable DISPLAY oder "
    "WAYLAND_DISPLAY).\n";

}  // namespace tramsel::app
