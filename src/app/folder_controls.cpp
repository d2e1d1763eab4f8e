/*
 * Shows one opened folder as a flat list, its path on top and its subfolders below, next to a
 * selector of mounted drives. Every way of opening a folder ends in SetDirectory, which reads the
 * disk before it touches the rows and emits DirectoryOpened last. The selector answers that signal
 * by recording the folder for its drive and selecting that drive; picking a drive goes the other
 * way and opens the folder recorded for it. Handlers of user input run inside Dispatch, so
 * failures reach the error box.
 */
#include "app/folder_controls.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>
#include <exception>
#include <memory>

#include "app/dispatch.h"
#include "app/text_decoding.h"
#include "core/errors.h"

namespace tramsel::app {

namespace {

// Each row carries its full path as bytes, because the decoded label need not convert back to the
// same file name.
constexpr int kPathRole = Qt::UserRole;
constexpr int kLevelRole = Qt::UserRole + 1;

// Indents each row by its level. The row's text is the folder's name alone, so that typing a
// name finds it and a screen reader reads the name; the level and whether the folder is open
// are told in the row's description.
class LevelIndent : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem indented = option;
    // Only the left edge moves; sizeHint adds the same width, so that the end of a deep row is not
    // cut off.
    indented.rect.setLeft(option.rect.left() + Indent(option, index));
    QStyledItemDelegate::paint(painter, indented, index);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return QStyledItemDelegate::sizeHint(option, index) + QSize(Indent(option, index), 0);
  }

 private:
  // Two spaces a level.
  static int Indent(const QStyleOptionViewItem& option, const QModelIndex& index) {
    return index.data(kLevelRole).toInt() *
           option.fontMetrics.horizontalAdvance(QStringLiteral("  "));
  }
};

// The root already ends in "/": "/" and "usr" give "/usr", "/usr" and "lib" give "/usr/lib".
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
    // This also drops "." and "..", which readdir returns as entries.
    if (name.empty() || name[0] == '.') continue;
    bool isDir = e->d_type == DT_DIR;
    // Some file systems report no type, and a link reports its own, so stat looks at the target. A
    // link to a folder is listed; one whose target is missing fails stat and is left out.
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      isDir = stat(Join(folder, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir) names.push_back(std::move(name));
  }
  // Names are compared as shown, in the order of the user's locale, not by their bytes.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return DisplayName(a).localeAwareCompare(DisplayName(b)) < 0;
  });
  return names;
}

}  // namespace

std::string WorkingDirectory() {
  // Given null and size 0, getcwd allocates a buffer of the length needed, which free releases.
  std::unique_ptr<char, void (*)(void*)> cwd(getcwd(nullptr, 0), free);
  return cwd ? std::string(cwd.get()) : std::string();
}

DirectoryListBox::DirectoryListBox(QWidget* parent) : QListWidget(parent), drives_(MountPoints()) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
  setItemDelegate(new LevelIndent(this));
}

const std::string& DirectoryListBox::Directory() const {
  // directory_ is empty only until a first folder opens, or after OpenStartFolder failed for every
  // folder it tried.
  if (directory_.empty()) throw Error("Verzeichnis " + unopened_ + " kann nicht geöffnet werden");
  return directory_;
}

void DirectoryListBox::SetDirectory(const std::string& path) {
  // "/home/" becomes "/home", while "/" stays whole.
  std::string folder =
      path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
  // The one step that throws for an unreadable folder comes before any change to the rows or to
  // directory_, which is what keeps the previous folder open.
  std::vector<std::string> subfolders = Subfolders(folder);

  // The path from the drive's root down, one row a level, then the subfolders one level deeper.
  const std::vector<std::string> chain = FoldersDownFrom(MountOf(folder, drives_), folder);
  clear();
  const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
  auto add = [&](const std::string& p, const QString& label, int depth, bool opened) {
    auto* item = new QListWidgetItem(opened ? open : closed, label, this);
    item->setData(kPathRole, QByteArray(p.data(), static_cast<qsizetype>(p.size())));
    item->setData(kLevelRole, depth);
    item->setData(Qt::AccessibleDescriptionRole,
                  QStringLiteral("Ebene %1, %2")
                      .arg(depth + 1)
                      .arg(opened ? QStringLiteral("geöffnet") : QStringLiteral("geschlossen")));
  };
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const std::string& p = chain[i];
    // The top row shows the whole mount point, such as "/mnt/usb", the rows below it just the last
    // component: "/mnt/usb/a" shows "a". Subfolders then stand at level chain.size().
    add(p, DisplayName(i == 0 ? p : p.substr(p.rfind('/') + 1)), static_cast<int>(i), true);
  }
  for (const auto& name : subfolders)
    add(Join(folder, name), DisplayName(name), static_cast<int>(chain.size()), false);
  // The last row of the path is the opened folder itself, so the highlight starts there and not on
  // a subfolder.
  setCurrentRow(static_cast<int>(chain.size()) - 1);
  // Must be set before the signal: the drive selector reads Directory() while handling it.
  directory_ = folder;
  unopened_.clear();
  emit DirectoryOpened();
}

void DirectoryListBox::OpenStartFolder(const std::string& root, const std::string& workingDir) {
  // Emptied beforehand, so that if nothing opens, Directory() throws and names the root instead of
  // returning an older folder.
  clear();
  directory_.clear();
  unopened_ = root;
  std::exception_ptr rootFailure;
  // The root, then each folder below it on the way to the working directory.
  for (const std::string& folder : FoldersDownFrom(root, workingDir)) {
    try {
      SetDirectory(folder);
      break;
    } catch (const Error&) {
      // Only the first failure is kept. With root "/" unreadable and workingDir "/home/u", "/home"
      // is tried next; if it opens, the list shows it and the failure of "/" is still thrown
      // below.
      if (!rootFailure) rootFailure = std::current_exception();
    }
  }
  if (rootFailure) std::rethrow_exception(rootFailure);
}

int DirectoryListBox::Level(int row) const {
  const QListWidgetItem* it = item(row);
  return it ? it->data(kLevelRole).toInt() : -1;
}

std::string DirectoryListBox::HighlightedDirectory() const {
  const QListWidgetItem* item = currentItem();
  // With no row highlighted this falls back to the opened folder, and throws where there is none.
  if (!item) return Directory();
  return item->data(kPathRole).toByteArray().toStdString();
}

void DirectoryListBox::keyPressEvent(QKeyEvent* event) {
  // The keypad's Enter carries a modifier of its own, so just these three are ruled out rather
  // than asking for no modifier at all.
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
    // Copied out before opening, because SetDirectory clears the list and deletes the item.
    const std::string target = item->data(kPathRole).toByteArray().toStdString();
    Dispatch([this, target] { SetDirectory(target); });
    return;
  }
  QListWidget::mouseDoubleClickEvent(event);
}

DriveComboBox::DriveComboBox(QWidget* parent) : QComboBox(parent) {
  SetDrives(MountPoints());
  // activated fires for the user's choice only, not for setCurrentIndex, so SelectDrive can follow
  // an opened folder without opening another one.
  connect(this, &QComboBox::activated, this,
          [this](int index) { Dispatch([this, index] { DrivePicked(index); }); });
}

void DriveComboBox::SetDrives(std::vector<std::string> drives) {
  drives_ = DriveFolders(std::move(drives));
  clear();
  // Items are added in the order of drives_.Drives(), so a combo index is also an index into that
  // vector; Drive and DrivePicked rely on this.
  for (const auto& d : drives_.Drives()) addItem(DisplayName(d));
  if (const std::string cwd = WorkingDirectory(); !cwd.empty())
    SelectDrive(MountOf(cwd, drives_.Drives()));
  if (dirList_) dirList_->SetDrives(drives_.Drives());
}

std::string DriveComboBox::Drive() const {
  const auto& drives = drives_.Drives();
  const int i = currentIndex();
  return i >= 0 && i < static_cast<int>(drives.size()) ? drives[static_cast<std::size_t>(i)]
                                                       : std::string();
}

void DriveComboBox::SetDirList(DirectoryListBox* list) {
  dirList_ = list;
  // Both sides must know the same drives, or the list could head its path with a mount point that
  // the selector does not offer.
  list->SetDrives(drives_.Drives());
  connect(list, &DirectoryListBox::DirectoryOpened, this, &DriveComboBox::DirectoryOpened);
}

void DriveComboBox::SelectDrive(const std::string& drive) {
  const auto& drives = drives_.Drives();
  const auto it = std::find(drives.begin(), drives.end(), drive);
  // A drive that is not listed leaves the selection as it is.
  if (it != drives.end()) setCurrentIndex(static_cast<int>(it - drives.begin()));
}

// Connected only in SetDirList, after dirList_ is set, so the pointer is not null here.
void DriveComboBox::DirectoryOpened() { SelectDrive(drives_.Opened(dirList_->Directory())); }

void DriveComboBox::DrivePicked(int index) {
  const auto& drives = drives_.Drives();
  if (!dirList_ || index < 0 || index >= static_cast<int>(drives.size())) return;
  // May throw for an unreadable folder; the Dispatch around the connected handler catches that.
  dirList_->SetDirectory(drives_.FolderFor(drives[static_cast<std::size_t>(index)]));
}

}  // namespace tramsel::app
