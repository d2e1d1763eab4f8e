#pragma once
// The file list: byte paths in a deque, so that dropping the first entry costs the same for a
// list of ten as for a million, shown decoded in a list view.
#include <QAbstractListModel>
#include <QListView>
#include <deque>
#include <memory>
#include <string>

#include "core/start_folder.h"

namespace tramsel::app {

class FileListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  // Lines the list takes at most; one more raises "Zeile kann nicht eingefügt werden".
  static constexpr std::size_t kDefaultMaxLines = 50'000'000;

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  std::size_t Size() const { return lines_.size(); }
  bool Empty() const { return lines_.empty(); }
  const std::string& Line(std::size_t i) const { return lines_[i]; }
  const std::string& First() const { return lines_.front(); }

  void Clear();
  // Appends without telling the view; EndAppending shows the new lines all at once.
  void Append(std::string line);
  void EndAppending();
  void RemoveFirst();
  void Remove(std::size_t i);

  void SetMaxLines(std::size_t max) { maxLines_ = max; }

  // The folder the search started from, kept open with the lines it found: every line is
  // reached again from there.
  void SetStart(std::shared_ptr<const StartFolder> start) { start_ = std::move(start); }
  const StartFolder& Start() const { return *start_; }

 private:
  std::deque<std::string> lines_;
  std::size_t shown_ = 0;  // lines the view has been told about
  std::size_t maxLines_ = kDefaultMaxLines;
  // Lines put in without a search are reached from the root.
  std::shared_ptr<const StartFolder> start_ = std::make_shared<const StartFolder>("/");
};

// The list box: only the user selects, by a left press on a line or by the keyboard, and
// each such selection is a click. Every mouse press goes to the MouseDown handler first;
// no other press, no drag and no removal of a line selects or deselects.
class FileListBox : public QListView {
  Q_OBJECT
 public:
  explicit FileListBox(QWidget* parent = nullptr);
  FileListModel* Lines() const { return model_; }
  // The selected line, or -1.
  int ItemIndex() const;

 signals:
  void MouseDown(Qt::MouseButton button);
  void Clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;

 private:
  FileListModel* model_;
};

}  // namespace tramsel::app
