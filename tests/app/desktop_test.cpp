// The program on a Linux desktop: Qt's own texts in German, and one application id across the
// files a desktop reads.
#include "app/desktop.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QLocale>
#include <QMenu>
#include <QTranslator>

#include "app_fixture.h"

namespace tramsel::app::testing {
namespace {

using DesktopTest = AppTest;

// The texts of the menu that opens on a right click into widget, as the user reads them.
QStringList ContextMenuTexts(QWidget* widget) {
  // Sent straight to the widget, so the menu opens without a real right click.
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                          widget->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(widget, &event);
  QStringList texts;
  // Stays an empty list when no menu opened. Closing the menu matters, as an open one would still
  // be the active popup at the next call.
  if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
    for (const QAction* action : menu->actions())
      if (!action->isSeparator()) texts << action->text().remove(QLatin1Char('&'));
    menu->close();
  }
  return texts;
}

TEST_F(DesktopTest, QtTextsAreGermanWhateverTheLocale) {
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // The control: without the translator the menu is English, so the German texts below must come
  // from it. An item reads like "Undo", a tab, then its shortcut; section 0 is the name, and
  // value(0) gives an empty string when no menu came up.
  EXPECT_EQ(ContextMenuTexts(form_->Edit1).value(0).section(QLatin1Char('\t'), 0, 0),
            QStringLiteral("Undo"));

  QTranslator* translator = LoadQtTranslations();
  // A plain expectation and no assertion, so the test goes on to remove the translator and restore
  // the locale even when loading failed.
  EXPECT_NE(translator, nullptr) << "Qt's German translations (qt6-translations-l10n) missing";
  QTest::keyClicks(form_->Edit1, QStringLiteral("html"));
  form_->Edit1->selectAll();
  const QStringList texts = ContextMenuTexts(form_->Edit1);
  if (translator) QCoreApplication::removeTranslator(translator);
  delete translator;
  QLocale::setDefault(before);

  // The shortcuts follow the platform's key bindings (Strg+Y or Strg+Umschalt+Z for redo).
  QStringList names;
  for (const QString& text : texts) {
    names << text.section(QLatin1Char('\t'), 0, 0);
    // Everything after the first tab; empty for an item without a shortcut, which the check then
    // skips.
    const QString shortcut = text.section(QLatin1Char('\t'), 1);
    if (!shortcut.isEmpty()) {
      EXPECT_TRUE(shortcut.startsWith(QStringLiteral("Strg+"))) << shortcut.toStdString();
    }
  }
  const QStringList expected = {
      QStringLiteral("Rückgängig"),     QStringLiteral("Wiederherstellen"),
      QStringLiteral("Ausschneiden"),   QStringLiteral("Kopieren"),
      QStringLiteral("Einfügen"),       QStringLiteral("Löschen"),
      QStringLiteral("Alles auswählen")};
  EXPECT_EQ(names, expected);
}

TEST_F(DesktopTest, OneApplicationIdNamesTheWindowAndTheDesktopFiles) {
  const QString id = QString::fromLatin1(kApplicationId);
  EXPECT_EQ(QGuiApplication::desktopFileName(), id);
  const std::string data = TRAMSEL_DATA_DIR;
  const std::string entry = ReadFile(data + "/" + kApplicationId + ".desktop");
  // The line breaks in the needle demand the complete line, so a longer id or a key that merely
  // ends in Icon does not match.
  EXPECT_NE(entry.find("\nIcon=" + std::string(kApplicationId) + "\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=tramsel %f\n"), std::string::npos);
  EXPECT_NE(entry.find("\nMimeType=inode/directory;\n"), std::string::npos);
  const std::string metainfo = ReadFile(data + "/" + kApplicationId + ".metainfo.xml");
  EXPECT_NE(metainfo.find("<id>" + std::string(kApplicationId) + "</id>"), std::string::npos);
  EXPECT_NE(metainfo.find(">" + std::string(kApplicationId) + ".desktop</launchable>"),
            std::string::npos);
  // The icon's file name has to equal the Icon value checked above.
  EXPECT_TRUE(std::filesystem::is_regular_file(data + "/" + kApplicationId + ".svg"));
}

}  // namespace
}  // namespace tramsel::app::testing
