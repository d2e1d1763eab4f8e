#pragma once
// What every window shares: the application's default display of failures, the one catch
// around each handler, the busy cursor, and the byte/display conversions.
#include <QString>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

class QWidget;

namespace tramsel::app {

inline constexpr const char* kApplicationTitle = "Tramsel";

// A file's text is bytes; the preview shows it decoded: UTF-8 where the whole text is valid
// UTF-8, otherwise Latin-1, which shows every byte as one character. NUL shows as a visible mark.
QString DisplayText(std::string_view bytes);

// Names, paths and messages holding them are bytes too, but each name may come from another
// system: every valid UTF-8 sequence shows as its character and every other byte as its
// Latin-1 character, so the words around a path stay as written whatever its bytes are.
QString DisplayName(std::string_view bytes);

// A window's caption as the user reads it: Qt would take "[*]" in it for its placeholder.
void SetCaption(QWidget* window, std::string_view bytes);

// The edits' texts become bytes through the locale's encoding.
std::string ToBytes(const QString& text);

// The text of the error box: the message with "." appended unless it is empty or its last
// byte is "." or lower.
QString ErrorBoxText(std::string_view message);

// The application's default display of a failure: the error box, titled "Tramsel", with the
// error icon and one OK button. Tests replace the box by a recorder.
void ShowError(std::string_view message);
using ErrorBoxHook = std::function<void(const QString& text)>;
void SetErrorBoxHook(ErrorBoxHook hook);

// Runs one handler; whatever it lets through goes to the default display, and never unwinds
// into Qt's frames.
template <typename F>
void Dispatch(F&& handler) noexcept {
  try {
    std::forward<F>(handler)();
  } catch (const std::exception& e) {
    ShowError(e.what());
  } catch (...) {
    ShowError("Unbekannter Fehler");
  }
}

// Wraps a handler for QObject::connect.
template <typename F>
auto Handler(F handler) {
  return [handler](auto&&...) mutable { Dispatch(handler); };
}

// The busy cursor: one setting, not a counter. The destructor restores the default cursor on
// every way out of an operation.
class BusyCursor {
 public:
  BusyCursor();
  ~BusyCursor();
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
  static bool Active();
};

}  // namespace tramsel::app
