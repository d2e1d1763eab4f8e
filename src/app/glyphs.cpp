/*
 * Draws the button pictures in code: each function hands a painting lambda to one helper, which
 * supplies a transparent 32 by 32 canvas with smoothed edges and returns the result as an icon.
 */
#include "app/glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tramsel::app {

namespace {
template <typename Draw>
QIcon Glyph(Draw draw) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  draw(p);
  return QIcon(pixmap);
}
}  // namespace

QIcon CheckGlyph() {
  return Glyph([](QPainter& p) {
    p.setPen(QPen(QColor(0, 128, 0), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // One path rather than two lines, so the pen's round join applies at the corner (13, 25).
    QPainterPath path;
    path.moveTo(5, 17);
    path.lineTo(13, 25);
    path.lineTo(27, 7);
    p.drawPath(path);
  });
}

QIcon HelpGlyph() {
  return Glyph([](QPainter& p) {
    p.setPen(QColor(0, 0, 128));
    QFont f = p.font();
    // Sized in pixels, not points, so the mark fills the canvas whatever the font resolution.
    f.setPixelSize(28);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("?"));
  });
}

QIcon AbortGlyph() {
  return Glyph([](QPainter& p) {
    p.setPen(QPen(QColor(200, 0, 0), 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(7, 7, 25, 25);
    p.drawLine(25, 7, 7, 25);
  });
}

}  // namespace tramsel::app
