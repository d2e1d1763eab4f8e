#pragma once
// How the program presents itself to the desktop: one application id, and Qt's own texts in
// German like the windows' own.

class QTranslator;

namespace tramsel::app {

// Names the desktop entry, the metainfo and the icon; the window carries it as its desktop file
// name, so that the dock matches the window to them.
inline constexpr const char* kApplicationId = TRAMSEL_APP_ID;

// Installs Qt's German translations (context menus of the edits, standard buttons), whatever
// the user's locale, owned by the application. Returns null where they are not installed: Qt's
// texts then stay English.
QTranslator* LoadQtTranslations();

}  // namespace tramsel::app
