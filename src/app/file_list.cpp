/*
 * Keeps found paths as bytes and decodes a line only when the view asks for it. The model runs on
 * two counts: Append grows lines_ silently, while rowCount and data go by shown_ until
 * EndAppending announces the difference. The list box takes over mouse presses itself and filters
 * drags, Ctrl+Space and row removal, so that the selection changes only where Clicked can report
 * it.
 */
#include "app/file_list.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include "app/text_decoding.h"
#include "core/errors.h"

namespace tramsel::app {

int FileListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_);
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() ||
      static_cast<std::size_t>(index.row()) >= shown_)
    return {};
  return DisplayName(lines_[static_cast<std::size_t>(index.row())]);
}

void FileListModel::Clear() {
  beginResetModel();
  lines_.clear();
  shown_ = 0;
  endResetModel();
}

void FileListModel::Append(std::string line) {
  if (lines_.size() >= maxLines_) throw EListInsertError();
  lines_.push_back(std::move(line));
}

void FileListModel::EndAppending() {
  if (shown_ == lines_.size()) return;
  // With 3 lines shown and 2 appended, rows 3 to 4 are announced. shown_ must change between begin
  // and end, as the view expects the old count before and the new one after.
  beginInsertRows({}, static_cast<int>(shown_), static_cast<int>(lines_.size()) - 1);
  shown_ = lines_.size();
  endInsertRows();
}

void FileListModel::RemoveFirst() { Remove(0); }

// i must be below Size(). Pending lines are announced first; otherwise shown_ would take in lines
// the view never heard of, and its row count would no longer match.
void FileListModel::Remove(std::size_t i) {
  EndAppending();
  beginRemoveRows({}, static_cast<int>(i), static_cast<int>(i));
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
  shown_ = lines_.size();
  endRemoveRows();
}

FileListBox::FileListBox(QWidget* parent) : QListView(parent), model_(new FileListModel(this)) {
  setModel(model_);
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

// Goes by the selection, not by the current index, which can stand on a line that is not selected.
int FileListBox::ItemIndex() const {
  const QModelIndexList rows = selectionModel()->selectedIndexes();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void FileListBox::mousePressEvent(QMouseEvent* event) {
  emit MouseDown(event->button());
  // Held keys change nothing: Ctrl would deselect, and the empty area below the lines keeps
  // the selection as it is.
  if (event->button() != Qt::LeftButton) return;
  const QModelIndex line = indexAt(event->position().toPoint());
  if (!line.isValid()) return;
  // The base class never sees the press, so this line both moves the current index and selects. A
  // press on the line already selected emits Clicked again.
  selectionModel()->setCurrentIndex(line, QItemSelectionModel::ClearAndSelect);
  emit Clicked();
}

void FileListBox::mouseMoveEvent(QMouseEvent* event) {
  // Dragging with a button held would move the selection without a click.
  if (event->buttons() != Qt::NoButton) return;
  QListView::mouseMoveEvent(event);
}

void FileListBox::keyPressEvent(QKeyEvent* event) {
  const int before = ItemIndex();
  if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Select) &&
      (event->modifiers() & Qt::ControlModifier)) {
    // Ctrl+Space would deselect; as Space it selects the current line.
    QKeyEvent plain(event->type(), event->key(), event->modifiers() & ~Qt::ControlModifier,
                    event->text(), event->isAutoRepeat(), event->count());
    QListView::keyPressEvent(&plain);
    // Qt looks at the original event to decide whether the key goes on to the parent widget.
    event->setAccepted(plain.isAccepted());
  } else {
    QListView::keyPressEvent(event);
  }
  // Unlike a mouse press, a key that leaves the selection where it was is no click.
  if (ItemIndex() != before && ItemIndex() >= 0) emit Clicked();
}

void FileListBox::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
  // The view would make the next line current and, selecting one line at most, select it.
  const QModelIndex current = currentIndex();
  // NoUpdate moves only the current index away; the base class then finds no current line among
  // those going and picks no successor.
  if (current.isValid() && current.row() >= start && current.row() <= end)
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  QListView::rowsAboutToBeRemoved(parent, start, end);
}

}  // namespace tramsel::app
