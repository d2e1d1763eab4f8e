#include "folder_controls.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <algorithm>
#include <exception>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "errors.h"
#include "shell.h"

namespace tramsel::app {

namespace {

constexpr int kPathRole = Qt::UserRole;

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Subfolders of a folder; hidden ones are left out as the search never enters them.
std::vector<std::string> Subfolders(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) throw Error("Verzeichnis " + folder + " kann nicht geöffnet werden");
  std::vector<std::string> names;
  while (dirent* e = readdir(dir.get())) {
    std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      isDir = stat(Join(folder, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return DisplayName(a).localeAwareCompare(DisplayName(b)) < 0;
  });
  return names;
}

std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() + 0 && std::isdigit(field[i + 1])) {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> MountPoints() {
  static const std::set<std::string> pseudo = {
      "proc",    "sysfs",  "devtmpfs",    "devpts",  "cgroup",     "cgroup2",   "securityfs",
      "pstore",  "bpf",    "tracefs",     "debugfs", "mqueue",     "hugetlbfs", "configfs",
      "fusectl", "autofs", "binfmt_misc", "nsfs",    "rpc_pipefs", "efivarfs",  "selinuxfs"};
  std::set<std::string> mounts;
  std::ifstream in("/proc/self/mounts");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string device, point, type;
    if (!(fields >> device >> point >> type) || pseudo.count(type)) continue;
    point = Unescape(point);
    if (point.rfind("/proc", 0) == 0 || point.rfind("/sys", 0) == 0 || point.rfind("/dev", 0) == 0)
      continue;
    mounts.insert(point);
  }
  mounts.insert("/");
  return {mounts.begin(), mounts.end()};
}

std::string WorkingDirectory() {
  std::unique_ptr<char, void (*)(void*)> cwd(getcwd(nullptr, 0), free);
  return cwd ? std::string(cwd.get()) : std::string();
}

std::string MountOf(const std::string& path, const std::vector<std::string>& mounts) {
  std::string best = "/";
  for (const auto& m : mounts) {
    const bool holds =
        path == m || m == "/" ||
        (path.size() > m.size() && path.compare(0, m.size(), m) == 0 && path[m.size()] == '/');
    if (holds && m.size() > best.size()) best = m;
  }
  return best;
}

DirectoryListBox::DirectoryListBox(QWidget* parent) : QListWidget(parent), drives_(MountPoints()) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
}

const std::string& DirectoryListBox::Directory() const {
  if (directory_.empty()) throw Error("Verzeichnis " + unopened_ + " kann nicht geöffnet werden");
  return directory_;
}

void DirectoryListBox::SetDirectory(const std::string& path) {
  std::string folder =
      path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
  std::vector<std::string> subfolders = Subfolders(folder);

  // The path from the drive's root down, one row a level, then the subfolders one level deeper.
  const std::string drive = MountOf(folder, drives_);
  std::vector<std::string> chain{drive};
  for (std::size_t pos = drive == "/" ? 1 : drive.size() + 1; pos < folder.size();) {
    std::size_t next = folder.find('/', pos);
    if (next == std::string::npos) next = folder.size();
    chain.push_back(folder.substr(0, next));
    pos = next + 1;
  }
  clear();
  const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
  auto add = [&](const std::string& p, const QString& label, int depth, const QIcon& icon) {
    auto* item = new QListWidgetItem(icon, QString(depth * 2, ' ') + label, this);
    item->setData(kPathRole, QByteArray(p.data(), static_cast<qsizetype>(p.size())));
  };
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const std::string& p = chain[i];
    add(p, DisplayName(i == 0 ? p : p.substr(p.rfind('/') + 1)), static_cast<int>(i), open);
  }
  for (const auto& name : subfolders)
    add(Join(folder, name), DisplayName(name), static_cast<int>(chain.size()), closed);
  setCurrentRow(static_cast<int>(chain.size()) - 1);
  directory_ = folder;
  unopened_.clear();
  emit DirectoryOpened();
}

void DirectoryListBox::OpenStartFolder(const std::string& root, const std::string& workingDir) {
  clear();
  directory_.clear();
  unopened_ = root;
  // The root, then each folder below it on the way to the working directory.
  std::vector<std::string> candidates{root};
  if (MountOf(workingDir, {root}) == root && workingDir != root) {
    for (std::size_t pos = root == "/" ? 1 : root.size() + 1; pos < workingDir.size();) {
      std::size_t next = workingDir.find('/', pos);
      if (next == std::string::npos) next = workingDir.size();
      candidates.push_back(workingDir.substr(0, next));
      pos = next + 1;
    }
  }
  std::exception_ptr rootFailure;
  for (const std::string& folder : candidates) {
    try {
      SetDirectory(folder);
      break;
    } catch (const Error&) {
      if (!rootFailure) rootFailure = std::current_exception();
    }
  }
  if (rootFailure) std::rethrow_exception(rootFailure);
}

std::string DirectoryListBox::HighlightedDirectory() const {
  const QListWidgetItem* item = currentItem();
  if (!item) return Directory();
  return item->data(kPathRole).toByteArray().toStdString();
}

void DirectoryListBox::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))) {
    Dispatch([this] { SetDirectory(HighlightedDirectory()); });
    return;
  }
  QListWidget::keyPressEvent(event);
}

void DirectoryListBox::mouseDoubleClickEvent(QMouseEvent* event) {
  QListWidgetItem* item = itemAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton && item) {
    const std::string target = item->data(kPathRole).toByteArray().toStdString();
    Dispatch([this, target] { SetDirectory(target); });
    return;
  }
  QListWidget::mouseDoubleClickEvent(event);
}

DriveComboBox::DriveComboBox(QWidget* parent) : QComboBox(parent), mounts_(MountPoints()) {
  for (const auto& m : mounts_) addItem(DisplayName(m));
  if (const std::string cwd = WorkingDirectory(); !cwd.empty()) {
    setCurrentIndex(static_cast<int>(
        std::find(mounts_.begin(), mounts_.end(), MountOf(cwd, mounts_)) - mounts_.begin()));
  }
  connect(this, &QComboBox::activated, this,
          [this](int index) { Dispatch([this, index] { DrivePicked(index); }); });
}

std::string DriveComboBox::Drive() const {
  const int i = currentIndex();
  return i >= 0 && i < static_cast<int>(mounts_.size()) ? mounts_[static_cast<std::size_t>(i)]
                                                        : std::string();
}

void DriveComboBox::SetDirList(DirectoryListBox* list) {
  dirList_ = list;
  list->SetDrives(mounts_);
  connect(list, &DirectoryListBox::DirectoryOpened, this, &DriveComboBox::DirectoryOpened);
}

void DriveComboBox::DirectoryOpened() {
  const std::string& folder = dirList_->Directory();
  const std::string drive = MountOf(folder, mounts_);
  lastFolder_[drive] = folder;
  const auto it = std::find(mounts_.begin(), mounts_.end(), drive);
  if (it != mounts_.end()) setCurrentIndex(static_cast<int>(it - mounts_.begin()));
}

void DriveComboBox::DrivePicked(int index) {
  if (!dirList_ || index < 0) return;
  const std::string drive = mounts_[static_cast<std::size_t>(index)];
  auto it = lastFolder_.find(drive);
  dirList_->SetDirectory(it != lastFolder_.end() ? it->second : drive);
}

}  // namespace tramsel::app
