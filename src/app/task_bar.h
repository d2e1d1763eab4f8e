#pragma once
// The program stands in the task bar by its main window alone: the preview and the Info window
// have no entries of their own.
class QWidget;

namespace tramsel::app {

// Called as window is about to be shown. Under X11 the window asks the window manager to leave
// it out of task bars and pagers, and stacks freely; Wayland has no such request, so there the
// window becomes a child of owner, which compositors show with owner's entry.
void KeepOffTaskBar(QWidget* window, const QWidget* owner);

}  // namespace tramsel::app
