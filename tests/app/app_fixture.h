#pragma once
// A fresh set of windows per test, files in a temporary folder, and the error box recorded
// instead of shown.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "forms.h"
#include "shell.h"

// Readable failure output for texts the user sees.
inline void PrintTo(const QString& text, std::ostream* out) { *out << text.toStdString(); }

namespace tramsel::app::testing {

inline std::string TempFolder() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tramsel-app-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = TempFolder();
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    SetErrorBoxHook([this](const QString& text) { errors_.push_back(text); });
    CreateForms();
    form_ = Form1;
  }
  void TearDown() override {
    DestroyForms();
    SetErrorBoxHook(nullptr);
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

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

  std::string root_;
  TForm1* form_ = nullptr;
  std::vector<QString> errors_;
};

}  // namespace tramsel::app::testing
