/*
 * Keeps a window out of the task bar in one of two ways. Where positions are unknown, it is tied
 * to its owner as a transient child, provided both platform windows exist already. Otherwise two
 * states are merged into the window's _NET_WM_STATE property over Qt's own xcb connection; without
 * such a connection nothing happens.
 */
#include "app/task_bar.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/window_frame.h"

namespace tramsel::app {

namespace {

// Asks the X server for the atom of that name and waits for the reply. The 0 lets the server
// create a missing atom, so XCB_ATOM_NONE stands for a failed request.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(
      connection, 0, static_cast<uint16_t>(std::char_traits<char>::length(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

// Adds the states to the window's _NET_WM_STATE before it is mapped; the window manager reads
// them when it maps the window, and Qt keeps states it does not set itself.
void AddStates(xcb_connection_t* connection, xcb_window_t window,
               const std::vector<xcb_atom_t>& add) {
  const xcb_atom_t property = Atom(connection, "_NET_WM_STATE");
  if (property == XCB_ATOM_NONE) return;
  std::vector<xcb_atom_t> states;
  const xcb_get_property_cookie_t cookie =
      xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 1024);
  if (xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr)) {
    // A window without the property answers with another type, and the list then starts empty.
    if (reply->type == XCB_ATOM_ATOM && reply->format == 32) {
      const auto* value = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
      // The value's length is in bytes: 8 bytes hold two atoms.
      states.assign(value, value + xcb_get_property_value_length(reply) / sizeof(xcb_atom_t));
    }
    std::free(reply);
  }
  bool changed = false;
  for (const xcb_atom_t state : add) {
    if (state == XCB_ATOM_NONE || std::find(states.begin(), states.end(), state) != states.end())
      continue;
    states.push_back(state);
    changed = true;
  }
  if (!changed) return;
  // This replaces the whole list, so the states read above are written back with the new ones;
  // otherwise they would be lost.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_ATOM, 32,
                      static_cast<uint32_t>(states.size()), states.data());
  // Requests wait in xcb's buffer, and no reply is awaited here that would send this one.
  xcb_flush(connection);
}

}  // namespace

void KeepOffTaskBar(QWidget* window, const QWidget* owner) {
  if (PositionsUnknown()) {
    if (window->windowHandle() && owner && owner->windowHandle())
      window->windowHandle()->setTransientParent(owner->windowHandle());
    return;
  }
  // Null when Qt runs on a platform other than X11.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* connection = x11->connection();
  // winId() creates the native window if there is none yet, so the property has a window to go on.
  AddStates(connection, static_cast<xcb_window_t>(window->winId()),
            {Atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
             Atom(connection, "_NET_WM_STATE_SKIP_PAGER")});
}

}  // namespace tramsel::app
