// What a screen reader announces for each control.
#include "app_fixture.h"

namespace tramsel::app::testing {
namespace {

using AccessibilityTest = WindowsTest;

TEST_F(AccessibilityTest, ControlsAreNamedByTheirCaptionsForScreenReaders) {
  // The table below copies the window pointers, so the windows must exist before it is built; this
  // fixture leaves creating them to the test.
  CreateForms();
  struct Row {
    QWidget* window;
    // Qt object name, unique only within its window: BitBtn1 occurs in all three.
    const char* control;
    const char* name;
  };
  const Row rows[] = {
      {Form1, "BitBtn1", "OK"},
      {Form1, "BitBtn2", "Info ..."},
      {Form1, "Button1", "Ändern !"},
      {Form1, "Button2", "Ersetzen !"},
      {Form1, "Button4", "Dateien suchen"},
      {Form1, "CheckBox1", "Leerzeilen entfernen"},
      {Form1, "CheckBox2", "Groß-/Kleinschreibung beachten"},
      {Form1, "GroupBox1", "Datei-Endungen ändern"},
      {Form1, "GroupBox2", "Textersetzung vornehmen"},
      {Form1, "Edit1", "in allen Dateien mit Endung"},
      {Form1, "Edit2", "nach"},
      {Form1, "Edit5", "ersetze"},
      {Form1, "Edit4", "durch"},
      {Form1, "DriveComboBox1", "Hauptverzeichnis auswählen:"},
      {Form1, "DirectoryListBox1", "Hauptverzeichnis auswählen:"},
      {Form2, "BitBtn1", "Schließen"},
      {Form3, "BitBtn1", "Schließen"},
  };
  for (const Row& row : rows) {
    const auto* control = row.window->findChild<QWidget*>(QString::fromLatin1(row.control));
    // A missing control ends the test here, before the pointer is used; a wrong name below is
    // recorded and the remaining rows still run.
    ASSERT_NE(control, nullptr) << row.control;
    // Compared exactly, so a caption's colon or the space before "!" counts; umlauts need the
    // UTF-8 decoding.
    EXPECT_EQ(control->accessibleName(), QString::fromUtf8(row.name))
        << row.window->objectName().toStdString() << "." << row.control;
  }
}

}  // namespace
}  // namespace tramsel::app::testing
