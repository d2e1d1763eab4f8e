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
#include "app/window_frame.h"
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

// How long the window manager may take to answer a placement.
constexpr qint64 kAnswerMs = 500;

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

// Moves outer so that its top edge, where the title bar is, lies on the screen that shows most
// of it: wholly inside vertically, and at least a grip's width of it horizontally.
QRect WithTitleOnScreen(QRect outer) {
  constexpr int kTitleHeight = 32;
  constexpr int kGripWidth = 100;
  const QScreen* best = PrimaryScreen();
  long long bestArea = -1;
  for (const QScreen* s : QGuiApplication::screens()) {
    const QRect common = s->availableGeometry().intersected(outer);
    const long long area = static_cast<long long>(common.width()) * common.height();
    if (!common.isEmpty() && area > bestArea) {
      best = s;
      bestArea = area;
    }
  }
  if (!best) return outer;
  const QRect area = best->availableGeometry();
  const int grip = std::min(kGripWidth, outer.width());
  const int top =
      std::clamp(outer.top(), area.top(), std::max(area.top(), area.bottom() + 1 - kTitleHeight));
  const int left =
      std::clamp(outer.left(), area.left() + grip - outer.width(),
                 std::max(area.left() + grip - outer.width(), area.right() + 1 - grip));
  outer.moveTo(left, top);
  return outer;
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
  new OnFirstExposure(form_, [this] { FirstExposed(); });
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
  // Where positions are unknown the stored one is kept as it is, for the next session that
  // knows them.
  if (stored.normPos && (PositionsUnknown() || OnSomeScreen(ToQRect(*stored.normPos)))) {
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
  if (!PositionsUnknown()) normal = WithTitleOnScreen(normal);
  normalRect_ = normal;
  storedBare_ = stored.bareNormPos ? ToQRect(*stored.bareNormPos) : QRect();
  maximized_ = stored.showCmd == kShowMaximized;
  SetOuterRect(maximized_ ? MaximizedRect() : normal);
  // The whole program goes to its task bar entry; restored, the window is in its normal state.
  if (stored.showCmd == kShowMinimized)
    form_->setWindowState((form_->windowState() & ~Qt::WindowMaximized) | Qt::WindowMinimized);
}

void FormPlacement::SaveFormPlacement() {
  storedSinceRestore_ = true;
  const Qt::WindowStates state = form_->windowState();
  const QRect maximizedRect = MaximizedRect();

  StoredPlacement placement;
  placement.formVersion = kVersion;
  placement.pixelsPerInch = PixelsPerInch(form_);
  // The minimized place is the platform's business here; the maximized one is ours.
  placement.minMaxPos = {-1, -1, maximizedRect.left(), maximizedRect.top()};
  QRect normal = normalRect_;
  if (state & Qt::WindowMinimized) {
    placement.showCmd = kShowMinimized;
  } else if ((state & (Qt::WindowMaximized | Qt::WindowFullScreen)) || AtMaximizedPlace()) {
    placement.showCmd = kShowMaximized;
  } else {
    placement.showCmd = kShowNormal;
    // Before the window was on the screen its geometry is only what was asked for.
    if (exposed_) normal = OuterRect();
  }
  if (normal.isEmpty()) normal = Limited(QRect(QPoint(), designSize_));
  placement.normPos = ToPlacementRect(Limited(normal));
  // The place under the bare key stays too where the window cannot know its place.
  if (PositionsUnknown() && !storedBare_.isNull())
    placement.bareNormPos = ToPlacementRect(Limited(QRect(storedBare_.topLeft(), normal.size())));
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

QRect FormPlacement::OuterRect() const {
  const QRect outer = OuterGeometry(form_);
  // Where the window cannot know its place, it stands where it was last known to stand.
  return PositionsUnknown() ? QRect(normalRect_.topLeft(), outer.size()) : outer;
}

void FormPlacement::SetOuterRect(const QRect& outer) {
  // The limits first: the window manager keeps the client area within them.
  ApplyLimits();
  const QRect client = outer.marginsRemoved(FrameMargins(form_));
  applying_ = true;
  if (PositionsUnknown())
    form_->resize(client.size());
  else
    form_->setGeometry(client);
  applying_ = false;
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

bool FormPlacement::AtMaximizedPlace() const {
  if (!maximized_) return false;
  // Until it is on the screen the window stands where the restore put it.
  if (!exposed_) return true;
  const QRect outer = OuterRect();
  const QRect maximized = MaximizedRect();
  return PositionsUnknown() ? outer.size() == maximized.size() : outer == maximized;
}

void FormPlacement::ApplyLimits() {
  const QMargins m = FrameMargins(form_);
  // Set first: the size changes below come back here through the resize event.
  limitsMargins_ = m;
  const int frameWidth = m.left() + m.right();
  const int frameHeight = m.top() + m.bottom();
  const MinMaxInfo& i = minMaxInfo_;
  // A size that the new limits change is no change of the user's.
  const bool wasApplying = applying_;
  applying_ = true;
  form_->setMinimumSize(i.minTrackWidth ? std::max(0, i.minTrackWidth - frameWidth) : 0,
                        i.minTrackHeight ? std::max(0, i.minTrackHeight - frameHeight) : 0);
  form_->setMaximumSize(
      i.maxTrackWidth ? std::max(0, i.maxTrackWidth - frameWidth) : QWIDGETSIZE_MAX,
      i.maxTrackHeight ? std::max(0, i.maxTrackHeight - frameHeight) : QWIDGETSIZE_MAX);
  applying_ = wasApplying;
}

void FormPlacement::FirstExposed() {
  // Framed now: the frame's size is known, so the outer rectangle can be what was meant. Later
  // changes are the user's.
  exposed_ = true;
  if (!restored_ ||
      (form_->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
    return;
  SetOuterRect(maximized_ ? MaximizedRect() : normalRect_);
  requested_ = form_->geometry();
  answerTime_.start();
}

void FormPlacement::FormGeometryChanged() {
  if (FrameMargins(form_) != limitsMargins_) ApplyLimits();
  const Qt::WindowStates special = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;
  if (!restored_ || !exposed_ || applying_ || (form_->windowState() & special)) return;
  // The window manager's reports from before it took the requested place are no move of the
  // user's: they are passed over until it stands there, for a short while at most.
  if (!requested_.isNull()) {
    if (form_->geometry() != requested_ && answerTime_.elapsed() < kAnswerMs) return;
    requested_ = QRect();
  }
  // The normal place follows the window; the maximized place is no normal one.
  if (!AtMaximizedPlace()) normalRect_ = OuterRect();
}

}  // namespace tramsel::app
