#include "file_list.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include "errors.h"
#include "shell.h"

namespace tramsel::app {

int FileListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_);
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() ||
      static_cast<std::size_t>(index.row()) >= shown_)
    return {};
  return DisplayText(lines_[static_cast<std::size_t>(index.row())]);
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
  beginInsertRows({}, static_cast<int>(shown_), static_cast<int>(lines_.size()) - 1);
  shown_ = lines_.size();
  endInsertRows();
}

void FileListModel::RemoveFirst() { Remove(0); }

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

int FileListBox::ItemIndex() const {
  const QModelIndexList rows = selectionModel()->selectedIndexes();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void FileListBox::ClearSelection() { selectionModel()->clear(); }

void FileListBox::mousePressEvent(QMouseEvent* event) {
  emit MouseDown(event->button());
  if (event->button() == Qt::RightButton) return;  // the selection stays as it is
  QListView::mousePressEvent(event);
  if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid())
    emit Clicked();
}

void FileListBox::keyPressEvent(QKeyEvent* event) {
  const int before = ItemIndex();
  QListView::keyPressEvent(event);
  if (ItemIndex() != before && ItemIndex() >= 0) emit Clicked();
}

}  // namespace tramsel::app
