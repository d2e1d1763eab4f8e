/*
 * Measures a window's frame and outer rectangle, tells whether the platform withholds window
 * positions, and runs a callback at a window's first exposure. For that, one event filter sits
 * first on the widget, whose show event leads it to the platform window, and then on that window,
 * whose expose event triggers the callback.
 */
#include "app/window_frame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include "app/dispatch.h"

namespace tramsel::app {

QMargins FrameMargins(const QWidget* window) {
  const QWindow* handle = window->windowHandle();
  // Without a platform window the margins are zero, so the outer rectangle equals the widget's own
  // geometry.
  return handle ? handle->frameMargins() : QMargins();
}

QRect OuterGeometry(const QWidget* window) {
  return window->geometry().marginsAdded(FrameMargins(window));
}

bool PositionsUnknown() {
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

OnFirstExposure::OnFirstExposure(QWidget* window, std::function<void()> run)
    : QObject(window), window_(window), run_(std::move(run)) {
  window_->installEventFilter(this);
  // Made while the window is being shown: its platform window exists already.
  if (QWindow* handle = window_->windowHandle(); handle && window_->isVisible()) {
    handle->installEventFilter(this);
    watching_ = true;
  }
}

bool OnFirstExposure::eventFilter(QObject* watched, QEvent* event) {
  // The platform window exists from the widget's show event on; exposure is reported there.
  if (watched == window_ && event->type() == QEvent::Show && !watching_ && !done_) {
    if (QWindow* handle = window_->windowHandle()) {
      handle->installEventFilter(this);
      watching_ = true;
    }
  } else if (watched != window_ && event->type() == QEvent::Expose && !done_ &&
             window_->windowHandle() && window_->windowHandle()->isExposed()) {
    // Set before the callback is dispatched, so an expose event that arrives while it runs cannot
    // start it again.
    done_ = true;
    watched->removeEventFilter(this);
    Dispatch(run_);
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tramsel::app
