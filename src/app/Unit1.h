#pragma once
// The main window: the folder choice, the three commands, the two counters and the file list.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <string>

#include "app/counter_label.h"
#include "app/file_list.h"
#include "app/folder_controls.h"

namespace tramsel {
class EditAhead;
struct EditedText;
}  // namespace tramsel

namespace tramsel::app {

class FormPlacement;

// While set, a file's replacements are added to the count. The loop counts them while the file
// is streamed through it; the text replacement sets this before it adds each file's count
// (ReplaceDialog1Replace), and nothing clears it.
extern bool CountReplacements;

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // Controls, named as their objectName.
  DirectoryListBox* DirectoryListBox1;
  DriveComboBox* DriveComboBox1;
  QPushButton* BitBtn1;
  QGroupBox* GroupBox1;
  QLineEdit* Edit2;
  QPushButton* Button1;
  QGroupBox* GroupBox2;
  QLineEdit* Edit5;
  QLineEdit* Edit4;
  QPushButton* Button2;
  QCheckBox* CheckBox1;
  QCheckBox* CheckBox2;
  FileListBox* ListBox1;
  QLineEdit* Edit1;
  QPushButton* Button4;
  QPushButton* BitBtn2;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label5;
  QLabel* Label8;
  CounterLabel* AnzahlLabel;
  QLabel* Label9;
  CounterLabel* ErsLabel;
  QLabel* Label4;
  QLabel* Label6;
  QLabel* Label7;
  FormPlacement* FormPlacement1 = nullptr;

  // Handlers.
  void FormCreate();
  void FormResize();
  void BitBtn1Click();
  void BitBtn2Click();
  void Edit1Change();
  void Edit2Change();
  void Edit4Change();
  void Edit5Change();
  void Button4Click();
  void Button1Click();
  void Button2Click();
  void ListBox1Click();
  void ListBox1MouseDown(Qt::MouseButton button);

  // Routines.
  void ClearFileList();
  void CollectFiles(const std::string& folder, const std::string& extension);
  void DropFirstEntry();
  void ProcessFirstFile(EditAhead& ahead);
  void ReplaceDialog1Replace(const EditedText& replaced);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool ListEmpty() const { return ListBox1->Lines()->Empty(); }
  // The enabling rule of "Ersetzen !": a list with entries and both replacement texts filled.
  bool ReplaceReady() const;
  // Edit4Change and Edit5Change: emptying either text disables "Ersetzen !"; filling it
  // enables the button only where the rule holds.
  void ReplaceTextChanged(const QLineEdit* changed);
  void SetDefaultButton(bool on);
  // The end of a batch: its button is disabled, and the focus kept off the edits.
  void DisableCommand(QPushButton* button);
  // A termination signal: the placement is stored and the program ends.
  void EndSession(int signal);
  // Between two files of a search or batch: ends it silently once a termination signal came.
  static void StopIfEnding();
  void FitToFont();
};

}  // namespace tramsel::app
