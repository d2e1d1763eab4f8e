/*
 * Sorts the arguments into an action, makes the given folder an absolute path, and holds Qt's
 * messages back while a display is being opened. ParseCommandLine neither prints nor exits;
 * AnswerWithoutWindow acts on help and version and leaves other outcomes to its caller.
 * OpenGivenFolder works inside Dispatch, so a failed open ends in the error box. DisplayGuard
 * installs HoldMessage, which fills a queue under a mutex: a fatal message prints the queue and
 * ends the process, otherwise the guard's destructor passes the queue on.
 */
#include "app/command_line.h"

#include <stdlib.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>

#include "app/dispatch.h"
#include "app/folder_controls.h"

namespace tramsel::app {

namespace {

// Qt's messages while the display is being opened.
struct HeldMessage {
  QtMsgType type;
  // Copied, because the pointer in QMessageLogContext need not outlive the handler call.
  QByteArray category;
  QString text;
};
// A message handler is a plain function without state of its own, so the queue is global; the
// mutex is there because Qt calls the handler on whichever thread logs.
std::mutex heldMutex;
std::vector<HeldMessage> held;

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  std::lock_guard lock(heldMutex);
  if (type != QtFatalMsg) {
    held.push_back({type, QByteArray(context.category), text});
    return;
  }
  // Qt would abort next. Its reasons (no display, a platform plugin missing) stay readable.
  std::fputs(kNoDisplayMessage, stderr);
  for (const HeldMessage& message : held) {
    const QByteArray text = message.text.toLocal8Bit();
    if (message.category.isEmpty())
      std::fprintf(stderr, "  %s\n", text.constData());
    else
      std::fprintf(stderr, "  %s: %s\n", message.category.constData(), text.constData());
  }
  // Nothing of Qt's is whole yet: no destructors, no exit handlers.
  _exit(1);
}

}  // namespace

// An unknown option is only noted and the scan goes on, since a later --help still wins: "-x
// --help" yields kHelp, "-x a b" the error about -x, "a b" the error counting 2, and "-- --help"
// the folder "--help".
CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  std::vector<std::string> folders;
  bool optionsEnd = false;
  for (const std::string& argument : arguments) {
    // A lone "-" and an empty argument count as folders.
    if (optionsEnd || argument.empty() || argument[0] != '-' || argument == "-") {
      folders.push_back(argument);
    } else if (argument == "--") {
      optionsEnd = true;
    } else if (argument == "--help" || argument == "-h" || argument == "--version") {
      // A fresh object, so that no folder or error collected so far reaches the caller.
      CommandLine answer;
      answer.action =
          argument == "--version" ? CommandLine::Action::kVersion : CommandLine::Action::kHelp;
      return answer;
    } else if (line.error.empty()) {
      line.error = "unbekannte Option »" + argument + "«";
    }
  }
  if (line.error.empty() && folders.size() > 1)
    line.error = "nur ein ORDNER möglich, gegeben sind " + std::to_string(folders.size());
  if (!line.error.empty()) {
    line.action = CommandLine::Action::kUsageError;
  } else if (!folders.empty()) {
    line.folder = folders.front();
  }
  return line;
}

std::string HelpText() {
  return "Aufruf: tramsel [ORDNER]\n"
         "Ändert in einem ganzen Verzeichnisbaum die Endung aller Dateien einer Endung oder\n"
         "ersetzt einen Text in ihnen; ein Fenster mit deutscher Oberfläche.\n"
         "\n"
         "Mit ORDNER zeigt die Verzeichnisliste beim Start diesen Ordner, sonst die Wurzel\n"
         "des Laufwerks, auf dem das Arbeitsverzeichnis liegt.\n"
         "\n"
         "Optionen:\n"
         "  -h, --help     diese Hilfe zeigen und beenden\n"
         "      --version  die Version zeigen und beenden\n"
         "  --             was folgt, ist der ORDNER, auch wenn es mit »-« beginnt\n"
         "Dazu die Standardoptionen von Qt, etwa -platform oder -style.\n"
         "\n"
         "Es gibt keine Rückfrage und kein Rückgängigmachen: vorher eine Kopie der Dateien\n"
         "anlegen. Mehr dazu: man tramsel\n";
}

std::string VersionText() {
  return "Tramsel " TRAMSEL_VERSION
         "\n"
         "Copyright (c) 2001-2026 Die Tramsel-Entwickler\n"
         "MIT-Lizenz: Verwenden, Ändern und Weitergeben sind frei, ohne jede Gewährleistung.\n";
}

std::string UsageErrorText(const std::string& error) {
  return "tramsel: " + error + "\nAufruf: tramsel [ORDNER]; mehr mit »tramsel --help«.\n";
}

std::optional<int> AnswerWithoutWindow(int argc, char* argv[]) {
  const CommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (line.action == CommandLine::Action::kHelp) {
    std::fputs(HelpText().c_str(), stdout);
  } else if (line.action == CommandLine::Action::kVersion) {
    std::fputs(VersionText().c_str(), stdout);
  } else {
    // Usage errors wait until Qt has taken its own options out.
    return std::nullopt;
  }
  // A closed or full standard output is a failure of the answer.
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

std::string AbsoluteFolder(const std::string& folder, const std::string& workingDir) {
  // Without a working directory (removed while the shell stood in it) a relative folder
  // cannot be placed; it stays as typed and fails to open under that name.
  if (folder.empty() || (folder[0] != '/' && workingDir.empty())) return folder;
  // With workingDir "/home/u", "a/./b//" becomes "/home/u/a/./b//" here and "/home/u/a/b" after
  // the loop.
  const std::string full = folder[0] == '/' ? folder : workingDir + "/" + folder;
  std::string clean;
  bool parent = false;
  for (std::size_t pos = 0; pos < full.size();) {
    std::size_t next = full.find('/', pos);
    if (next == std::string::npos) next = full.size();
    const std::string_view part(full.data() + pos, next - pos);
    if (!part.empty() && part != ".") {
      // ".." stays in the text: dropping it with the component before it would lead elsewhere
      // where that component is a link.
      parent = parent || part == "..";
      clean.append("/").append(part);
    }
    pos = next + 1;
  }
  if (clean.empty()) return "/";
  // Without ".." the path keeps its links as typed. realpath allocates its result, hence free; it
  // returns null where a component is missing, and the path then keeps its "..".
  if (parent) {
    std::unique_ptr<char, void (*)(void*)> resolved(realpath(clean.c_str(), nullptr), free);
    if (resolved) return resolved.get();
  }
  return clean;
}

void OpenGivenFolder(DirectoryListBox& list, const std::string& folder) {
  Dispatch([&] { list.SetDirectory(AbsoluteFolder(folder, WorkingDirectory())); });
}

DisplayGuard::DisplayGuard() : previous_(qInstallMessageHandler(HoldMessage)) {}

DisplayGuard::~DisplayGuard() {
  // Restored first: qt_message_output calls the handler installed at that moment, and HoldMessage
  // would only queue the messages again.
  qInstallMessageHandler(previous_);
  std::vector<HeldMessage> messages;
  {
    // Taken out under the lock but passed on after it, so that no handler runs while the mutex is
    // held.
    std::lock_guard lock(heldMutex);
    messages.swap(held);
  }
  for (const HeldMessage& message : messages) {
    const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
    qt_message_output(message.type, context, message.text);
  }
}

}  // namespace tramsel::app
