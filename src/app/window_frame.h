#pragma once
// A window's frame as the window manager draws it. Qt's widgets keep a copy of the frame that
// may date from before the window manager framed the window (under Openbox it can even make
// the frame 1 x 1); the window's own platform handle asks afresh.
#include <QMargins>
#include <QObject>
#include <QRect>
#include <functional>

class QWidget;

namespace tramsel::app {

// The frame around the client area; none before the window exists, without a window manager,
// and where the platform draws none.
QMargins FrameMargins(const QWidget* window);
// The outer rectangle: the client area with its frame.
QRect OuterGeometry(const QWidget* window);
// Under Wayland a window neither knows nor chooses its place on the screen.
bool PositionsUnknown();

// Runs once, when window is first shown on the screen: by then a window manager has framed it,
// so that its outer size is known. Becomes a child of window.
class OnFirstExposure : public QObject {
 public:
  OnFirstExposure(QWidget* window, std::function<void()> run);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  std::function<void()> run_;
  bool watching_ = false;
  bool done_ = false;
};

}  // namespace tramsel::app
