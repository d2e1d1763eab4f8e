#include "app/form_placement.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/dispatch.h"
#include "core/placement_store.h"

namespace tramsel::app {

namespace {

QScreen* PrimaryScreen() { return QGuiApplication::primaryScreen(); }

// The screen as its pixels are: at 200 % scaling Qt's own coordinates count half of them.
ScreenSize PrimaryScreenSize() {
  const QScreen* screen = PrimaryScreen();
  if (!screen) return {};
  const QSize pixels = screen->size() * screen->devicePixelRatio();
  return {pixels.width(), pixels.height()};
}

int PixelsPerInch(const QWidget* form) {
  const QScreen* screen = form->screen() ? form->screen() : PrimaryScreen();
  return screen ? static_cast<int>(
                      std::lround(screen->logicalDotsPerInch() * screen->devicePixelRatio()))
                : 96;
}

QRect ToQRect(const PlacementRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

PlacementRect ToPlacementRect(const QRect& r) {
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// A window wholly off every screen could not be reached to move it back.
bool OnSomeScreen(const QRect& outer) {
  const auto screens = QGuiApplication::screens();
  return std::any_of(screens.begin(), screens.end(),
                     [&](const QScreen* s) { return s->geometry().intersects(outer); });
}

std::string ClassName(const QObject* object) {
  std::string name = object->metaObject()->className();
  if (const std::size_t colon = name.rfind("::"); colon != std::string::npos)
    name.erase(0, colon + 2);
  return name;
}

}  // namespace

FormPlacement::FormPlacement(QWidget* form)
    : QObject(form), form_(form), section_(ClassName(form)), designSize_(form->size()) {
  setObjectName(QStringLiteral("FormPlacement1"));
  form_->installEventFilter(this);
  ApplyLimits();
}

FormPlacement::~FormPlacement() {
  if (restored_ && !storedSinceRestore_) Dispatch([this] { SaveFormPlacement(); });
}

void FormPlacement::SetMinMaxInfo(const MinMaxInfo& info) {
  minMaxInfo_ = info;
  ApplyLimits();
}

std::string FormPlacement::IniFileName() const {
  return PlacementStorePath(QCoreApplication::applicationFilePath().toLocal8Bit().toStdString(),
                            std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

void FormPlacement::RestoreFormPlacement() {
  restored_ = true;
  storedSinceRestore_ = false;
  const PlacementStore store(IniFileName(), section_);
  const RestoredPlacement stored = store.Read(PrimaryScreenSize(), PixelsPerInch(form_), kVersion);

  QRect normal;
  if (stored.normPos && OnSomeScreen(ToQRect(*stored.normPos))) {
    normal = Limited(ToQRect(*stored.normPos));
  } else {
    // Centred at the design size, rounded toward zero and never above or left of the screen.
    const QScreen* screen = form_->screen() ? form_->screen() : PrimaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 0, 0);
    const QSize size = Limited(QRect(QPoint(), designSize_)).size();
    normal = QRect(area.left() + std::max(0, (area.width() - size.width()) / 2),
                   area.top() + std::max(0, (area.height() - size.height()) / 2), size.width(),
                   size.height());
  }
  normalRect_ = normal;
  maximized_ = stored.showCmd == kShowMaximized;
  SetOuterRect(maximized_ ? MaximizedRect() : normal);
  // The whole program goes to its task bar entry; restored, the window is in its normal state.
  if (stored.showCmd == kShowMinimized)
    form_->setWindowState((form_->windowState() & ~Qt::WindowMaximized) | Qt::WindowMinimized);
}

void FormPlacement::SaveFormPlacement() {
  storedSinceRestore_ = true;
  const Qt::WindowStates state = form_->windowState();
  const QRect outer = OuterRect();
  const QRect maximizedRect = MaximizedRect();

  StoredPlacement placement;
  placement.formVersion = kVersion;
  placement.pixelsPerInch = PixelsPerInch(form_);
  // The minimized place is the platform's business here; the maximized one is ours.
  placement.minMaxPos = {-1, -1, maximizedRect.left(), maximizedRect.top()};
  QRect normal = outer;
  if (state & Qt::WindowMinimized) {
    placement.showCmd = kShowMinimized;
    normal = normalRect_;
  } else if ((state & (Qt::WindowMaximized | Qt::WindowFullScreen)) ||
             (maximized_ && outer == maximizedRect)) {
    placement.showCmd = kShowMaximized;
    normal = normalRect_;
  } else {
    placement.showCmd = kShowNormal;
  }
  if (normal.isEmpty()) normal = outer;
  placement.normPos = ToPlacementRect(normal);
  placement.visible = form_->isVisible();
  PlacementStore(IniFileName(), section_).Write(placement, PrimaryScreenSize());
}

bool FormPlacement::eventFilter(QObject* watched, QEvent* event) {
  if (watched != form_) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::Show:
      // Sent before the window appears: the first one places it.
      if (!restored_) Dispatch([this] { RestoreFormPlacement(); });
      FormGeometryChanged();
      break;
    case QEvent::Close:
      // Filters see the close before the form's own handler, which ends the program.
      Dispatch([this] { SaveFormPlacement(); });
      break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowStateChange:
      FormGeometryChanged();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

QMargins FormPlacement::FrameMargins() const {
  const QRect frame = form_->frameGeometry();
  const QRect client = form_->geometry();
  return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
          frame.bottom() - client.bottom()};
}

QRect FormPlacement::OuterRect() const { return form_->frameGeometry(); }

void FormPlacement::SetOuterRect(const QRect& outer) {
  const QMargins m = FrameMargins();
  // A window's position is that of its frame; its size is that of its client area.
  applying_ = true;
  form_->move(outer.topLeft());
  form_->resize(outer.width() - m.left() - m.right(), outer.height() - m.top() - m.bottom());
  applying_ = false;
  // Before a window manager has framed the window its outer size is not known yet.
  pendingOuter_ = m.isNull() ? outer : QRect();
}

QRect FormPlacement::Limited(QRect outer) const {
  const MinMaxInfo& i = minMaxInfo_;
  int width = outer.width();
  int height = outer.height();
  if (i.minTrackWidth) width = std::max(width, i.minTrackWidth);
  if (i.maxTrackWidth) width = std::min(width, i.maxTrackWidth);
  if (i.minTrackHeight) height = std::max(height, i.minTrackHeight);
  if (i.maxTrackHeight) height = std::min(height, i.maxTrackHeight);
  outer.setSize(QSize(width, height));
  return outer;
}

QRect FormPlacement::MaximizedRect() const {
  const QScreen* screen = form_->screen() ? form_->screen() : PrimaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect();
  const MinMaxInfo& i = minMaxInfo_;
  return QRect(i.maxPosLeft ? i.maxPosLeft : area.left(), i.maxPosTop ? i.maxPosTop : area.top(),
               i.maxSizeWidth ? i.maxSizeWidth : area.width(),
               i.maxSizeHeight ? i.maxSizeHeight : area.height());
}

void FormPlacement::ApplyLimits() {
  const QMargins m = FrameMargins();
  // Set first: the size changes below come back here through the resize event.
  limitsMargins_ = m;
  const int frameWidth = m.left() + m.right();
  const int frameHeight = m.top() + m.bottom();
  const MinMaxInfo& i = minMaxInfo_;
  form_->setMinimumSize(i.minTrackWidth ? std::max(0, i.minTrackWidth - frameWidth) : 0,
                        i.minTrackHeight ? std::max(0, i.minTrackHeight - frameHeight) : 0);
  form_->setMaximumSize(
      i.maxTrackWidth ? std::max(0, i.maxTrackWidth - frameWidth) : QWIDGETSIZE_MAX,
      i.maxTrackHeight ? std::max(0, i.maxTrackHeight - frameHeight) : QWIDGETSIZE_MAX);
}

void FormPlacement::FormGeometryChanged() {
  if (FrameMargins() != limitsMargins_) {
    ApplyLimits();
    if (!pendingOuter_.isNull()) {
      const QRect outer = pendingOuter_;
      SetOuterRect(outer);
      pendingOuter_ = QRect();
    }
  }
  const Qt::WindowStates special = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;
  if (!restored_ || applying_ || (form_->windowState() & special)) return;
  // Moved or sized away from the maximized place, the window is back in its normal state.
  if (maximized_ && pendingOuter_.isNull() && OuterRect() != MaximizedRect()) maximized_ = false;
  if (!maximized_) normalRect_ = OuterRect();
}

}  // namespace tramsel::app
