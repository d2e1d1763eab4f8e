#pragma once
// A fresh set of windows per test, files in a temporary folder, and the error box recorded
// instead of shown.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "app/Unit2.h"
#include "app/Unit3.h"
#include "app/error_box.h"
#include "app/forms.h"
#include "support/temp_dir.h"

// Readable failure output for texts the user sees.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace tramsel::app::testing {

using test_support::TempDir;

// A folder for a scene run in a child process; it goes with the test run's TMPDIR.
inline std::string TempFolder() { return test_support::MakeTempFolder("tramsel-app"); }

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Where a window of this outer size opens centred on the screen.
inline QRect CentredOnScreen(QSize outer) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  return QRect(QPoint(std::max(0, (screen.width() - outer.width()) / 2),
                      std::max(0, (screen.height() - outer.height()) / 2)),
               outer);
}

// Each test gets its own temporary folder, the placement store's folder inside it (not yet
// made), and a recorder for the error box; the windows are its own to create.
class WindowsTest : public ::testing::Test {
 protected:
  WindowsTest() {
    if (const char* previous = getenv("XDG_CONFIG_HOME")) previousConfig_ = previous;
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    SetErrorBoxHook([this](const QString& text) { errors_.push_back(text); });
  }
  ~WindowsTest() override {
    DestroyForms();
    SetErrorBoxHook(nullptr);
    if (previousConfig_)
      setenv("XDG_CONFIG_HOME", previousConfig_->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }

  void ShowMainWindow() {
    CreateForms();
    Form1->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
  }

  TempDir temp_;
  std::string root_ = temp_.Path();
  std::string config_ = root_ + "/config";
  std::vector<QString> errors_;

 private:
  std::optional<std::string> previousConfig_;
};

// The windows created before each test.
class AppTest : public WindowsTest {
 protected:
  void SetUp() override {
    CreateForms();
    form_ = Form1;
  }
  void TearDown() override { DestroyForms(); }

  // Opens folder in the directory list and searches for the extension as a user would.
  void Search(const std::string& folder, const QString& extension) {
    form_->DirectoryListBox1->SetDirectory(folder);
    form_->Edit1->clear();
    QTest::keyClicks(form_->Edit1, extension);
    QTest::mouseClick(form_->Button4, Qt::LeftButton);
  }

  std::vector<std::string> ListLines() const {
    std::vector<std::string> lines;
    const FileListModel* model = form_->ListBox1->Lines();
    for (std::size_t i = 0; i < model->Size(); ++i) lines.push_back(model->Line(i));
    return lines;
  }

  QString Count() const { return form_->AnzahlLabel->text(); }

  TForm1* form_ = nullptr;
};

}  // namespace tramsel::app::testing
