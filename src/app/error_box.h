#pragma once
// The application's default display of a failure: the error box.
#include <QString>
#include <functional>
#include <string_view>

namespace tramsel::app {

// The text of the error box: the message with "." appended unless it is empty or its last
// byte is "." or lower.
QString ErrorBoxText(std::string_view message);

// Shows the error box, titled "Tramsel", with the error icon and one OK button. Tests replace
// the box by a recorder.
void ShowError(std::string_view message);
using ErrorBoxHook = std::function<void(const QString& text)>;
void SetErrorBoxHook(ErrorBoxHook hook);

}  // namespace tramsel::app
