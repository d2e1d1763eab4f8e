#include "app/accessibility.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>
#include <cstdlib>

namespace tramsel::app {

namespace {

// "&Datei" shows as "Datei"; "&&" is a literal "&".
QString WithoutMnemonic(const QString& caption) {
  QString text;
  for (qsizetype i = 0; i < caption.size(); ++i) {
    if (caption[i] == u'&' && i + 1 < caption.size()) ++i;
    text += caption[i];
  }
  return text;
}

bool TakesInput(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractItemView*>(w) ||
         qobject_cast<const QComboBox*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
         qobject_cast<const QTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
}

QList<QWidget*> Siblings(const QWidget* w) {
  QList<QWidget*> result;
  if (!w->parentWidget()) return result;
  for (QObject* o : w->parentWidget()->children()) {
    auto* sibling = qobject_cast<QWidget*>(o);
    if (sibling && sibling != w && !sibling->isWindow()) result.append(sibling);
  }
  return result;
}

QString CaptionOf(QWidget* w, int depth = 0) {
  const QRect r = w->geometry();
  const QList<QWidget*> siblings = Siblings(w);

  for (QWidget* s : siblings)
    if (auto* label = qobject_cast<QLabel*>(s); label && label->buddy() == w) return label->text();

  // The nearest label starting on the left in the control's row (a wide font may push the
  // label's end under the control).
  const QLabel* left = nullptr;
  for (QWidget* s : siblings) {
    auto* label = qobject_cast<QLabel*>(s);
    const QRect l = s->geometry();
    if (!label || label->text().isEmpty() || l.left() >= r.left()) continue;
    // Only single-line controls have a row; lists take the label above them.
    if (r.height() > 2 * l.height()) continue;
    if (std::abs(l.center().y() - r.center().y()) > l.height() / 2) continue;
    if (!left || l.right() > left->geometry().right()) left = label;
  }
  if (left) return left->text();

  // The nearest widget above that shares columns: a label touching the control names it, a
  // named control of the same column and width passes its name on.
  const QWidget* above = nullptr;
  for (QWidget* s : siblings) {
    const QRect a = s->geometry();
    if (a.bottom() >= r.top() || a.right() < r.left() || a.left() > r.right()) continue;
    if (!above || a.bottom() > above->geometry().bottom()) above = s;
  }
  if (above) {
    const QRect a = above->geometry();
    const int gap = r.top() - a.bottom() - 1;
    auto* label = qobject_cast<const QLabel*>(above);
    if (label && !label->text().isEmpty() && gap <= a.height() / 2) return label->text();
    if (!label && TakesInput(above) && a.left() == r.left() && a.width() == r.width() &&
        depth < 8) {
      const QString name = above->accessibleName();
      return name.isEmpty() ? CaptionOf(const_cast<QWidget*>(above), depth + 1) : name;
    }
  }

  if (auto* group = qobject_cast<QGroupBox*>(w->parentWidget())) return group->title();
  return {};
}

QAccessibleInterface* WindowAsFrame(const QString& className, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  // Only the program's own plain windows: dialogs and Qt's classes keep their roles.
  if (!widget || !widget->isWindow() || !className.startsWith(QLatin1String("tramsel::app::")) ||
      widget->inherits("QDialog"))
    return nullptr;
  return new QAccessibleWidget(widget, QAccessible::Window);
}

}  // namespace

void AnnounceWindowsAsFrames() {
  static const bool installed = [] {
    QAccessible::installFactory(WindowAsFrame);
    return true;
  }();
  (void)installed;
}

void NameControlsByCaption(QWidget* window) {
  const QList<QWidget*> widgets = window->findChildren<QWidget*>();
  for (QWidget* w : widgets) {
    if (!w->accessibleName().isEmpty() || w->window() != window) continue;
    QString name;
    if (auto* button = qobject_cast<QAbstractButton*>(w))
      name = button->text();
    else if (auto* group = qobject_cast<QGroupBox*>(w))
      name = group->title();
    else if (TakesInput(w) && !(w->parentWidget() && TakesInput(w->parentWidget())))
      name = CaptionOf(w);
    name = WithoutMnemonic(name);
    if (!name.isEmpty()) w->setAccessibleName(name);
  }
}

}  // namespace tramsel::app
