#pragma once
// The drive selector and the directory list, which Qt lacks. A "drive" is a mounted file
// system; folder paths are bytes, spelled "/" for the root and without a trailing "/" else.
#include <QComboBox>
#include <QListWidget>
#include <string>
#include <utility>
#include <vector>

#include "core/drives.h"

namespace tramsel::app {

class DirectoryListBox : public QListWidget {
  Q_OBJECT
 public:
  explicit DirectoryListBox(QWidget* parent = nullptr);

  // The opened folder. Throws the list's error when no folder could be opened at all, so that
  // nothing walks from a folder the user never chose.
  const std::string& Directory() const;
  // Opens a folder: shows its path from its drive's root down, then its subfolders sorted by
  // name, each row a folder's name indented by its level. Throws when the folder cannot be read;
  // the previous folder then stays open.
  void SetDirectory(const std::string& path);
  // Opens the start folder, the root of a drive. Where that cannot be read, opens the nearest
  // folder on the way down to workingDir that can, and still throws the root's failure.
  void OpenStartFolder(const std::string& root, const std::string& workingDir);
  // How deep a row stands: 0 for the drive's root, one more a folder down; -1 for no row.
  int Level(int row) const;
  // The folder that the highlighted row stands for.
  std::string HighlightedDirectory() const;
  // The drives whose roots head the shown path (mount points); by default those mounted now.
  void SetDrives(std::vector<std::string> drives) { drives_ = std::move(drives); }

 signals:
  void DirectoryOpened();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  std::string directory_;
  std::string unopened_;  // the start folder, while no folder is open
  std::vector<std::string> drives_;
};

class DriveComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit DriveComboBox(QWidget* parent = nullptr);

  // The mount point of the selected drive; empty when there is none.
  std::string Drive() const;
  // Links the directory list: picking a drive opens it there, and each folder opened there
  // is remembered for its drive.
  void SetDirList(DirectoryListBox* list);
  // The drives listed (mount points); by default those mounted when the selector was made.
  // Passed on to the linked directory list. Forgets the folders remembered so far.
  void SetDrives(std::vector<std::string> drives);

 private:
  void DrivePicked(int index);
  void DirectoryOpened();
  void SelectDrive(const std::string& drive);

  DirectoryListBox* dirList_ = nullptr;
  DriveFolders drives_;
};

// The process's working directory; empty when it has none.
std::string WorkingDirectory();

}  // namespace tramsel::app
