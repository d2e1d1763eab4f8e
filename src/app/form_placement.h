#pragma once
// The main window's placement component: it limits the window's size and keeps its position,
// size and state from one run to the next in the placement store. It hooks the window's show
// and close events and its destruction, so the window needs no handlers of its own for them.
#include <QElapsedTimer>
#include <QMargins>
#include <QObject>
#include <QRect>
#include <QString>
#include <string>

class QWidget;

namespace tramsel::app {

// Limits of the window's outer size (its frame, where a window manager draws one) and the
// place of a maximized window. A setting of 0 leaves the system's value.
struct MinMaxInfo {
  int minTrackWidth = 0;
  int minTrackHeight = 0;
  int maxTrackWidth = 0;
  int maxTrackHeight = 0;
  int maxSizeWidth = 0;
  int maxSizeHeight = 0;
  int maxPosLeft = 0;
  int maxPosTop = 0;
};

class FormPlacement : public QObject {
  Q_OBJECT
 public:
  // Stored placements of this version or higher are applied; written as "FormVersion".
  static constexpr int kVersion = 0;

  // Becomes a child of form and watches it.
  explicit FormPlacement(QWidget* form);
  // Stores when the form goes and nothing was stored since the restore.
  ~FormPlacement() override;

  void SetMinMaxInfo(const MinMaxInfo& info);

  // The store: the executable's name with ".INI" in the user's configuration folder; the
  // section is the form's class name.
  std::string IniFileName() const;
  const std::string& IniSection() const { return section_; }

  // Run by the form's first show event and by its close; public for the tests.
  void RestoreFormPlacement();
  void SaveFormPlacement();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QRect OuterRect() const;
  void SetOuterRect(const QRect& outer);
  QRect Limited(QRect outer) const;
  QRect MaximizedRect() const;
  bool AtMaximizedPlace() const;
  void ApplyLimits();
  void FormGeometryChanged();
  void FirstExposed();

  QWidget* form_;
  std::string section_;
  MinMaxInfo minMaxInfo_;
  QSize designSize_;
  QMargins limitsMargins_;
  bool applying_ = false;
  bool restored_ = false;
  bool storedSinceRestore_ = false;
  // Shown on the screen and framed: from then on its geometry is the window's real one.
  bool exposed_ = false;
  // Shown at the maximized place by a restore; it counts as maximized while it stands there.
  bool maximized_ = false;
  // The outer rectangle in the normal state, for a store while minimized or maximized, or
  // before the window was ever on the screen.
  QRect normalRect_;
  // The rectangle stored under the bare key, as restored.
  QRect storedBare_;
  // The client area asked of the window manager once the window was framed, and since when.
  QRect requested_;
  QElapsedTimer answerTime_;
};

}  // namespace tramsel::app
