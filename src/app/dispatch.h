#pragma once
// The one catch around each handler: whatever a handler lets through goes to the error box and
// never unwinds into Qt's frames, which are not exception-safe.
#include <exception>
#include <utility>

#include "app/error_box.h"

namespace tramsel::app {

// Ends a handler without a message, as the program is ending (a termination signal).
struct Abort {};

// Runs one handler.
template <typename F>
void Dispatch(F&& handler) noexcept {
  try {
    std::forward<F>(handler)();
  } catch (const Abort&) {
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

}  // namespace tramsel::app
