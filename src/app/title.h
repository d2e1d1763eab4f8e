#pragma once
// Titles: the application's own, and a window's caption shown from bytes.
#include <string_view>

class QWidget;

namespace tramsel::app {

inline constexpr const char* kApplicationTitle = "Tramsel";

// A window's caption as the user reads it: Qt would take "[*]" in it for its placeholder.
void SetCaption(QWidget* window, std::string_view bytes);

}  // namespace tramsel::app
