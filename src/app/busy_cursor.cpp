/*
 * Ties Qt's wait cursor to object lifetime through one shared flag.
 */
#include "app/busy_cursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace tramsel::app {

namespace {
bool busy = false;
}  // namespace

BusyCursor::BusyCursor() {
  // Qt stacks override cursors, so a second push would need a second restore.
  if (!busy) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  busy = true;
}

BusyCursor::~BusyCursor() {
  if (busy) QGuiApplication::restoreOverrideCursor();
  busy = false;
}

}  // namespace tramsel::app
