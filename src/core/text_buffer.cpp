#include "core/text_buffer.h"

#include <sys/types.h>

#include <algorithm>

#include "core/errors.h"
#include "core/file_edit.h"
#include "core/listed_file.h"
#include "core/text_sink.h"

namespace tramsel {

std::string TextBuffer::TakeSpare(std::size_t capacity) {
  std::string s = std::move(spare_);
  spare_ = std::string();
  // Keep no far larger storage pinned once files get small again.
  constexpr std::size_t kKeepAnyway = std::size_t{16} << 20;
  if (s.capacity() > kKeepAnyway && s.capacity() / 8 > capacity) s = std::string();
  s.clear();
  s.reserve(capacity);
  return s;
}

void TextBuffer::LoadFile(const std::string& path) { LoadFile(StartFolder::Of(path), path); }

void TextBuffer::LoadFile(const StartFolder& start, const std::string& path) {
  OpenedFile file = OpenForReading(start, path);
  LockForLoad(file, path);
  const auto size = static_cast<std::size_t>(std::max<off_t>(file.st.st_size, 0));
  if (size > kTextCapacity) throw EInvalidOperation();  // normalising never shrinks

  // Lone LF breaks grow the text; reserving twice the size costs address space only.
  std::string next = TakeSpare(std::min(2 * size, kTextCapacity) + 1);
  // The batch's own read without edits: the same pieces, breaks and checks, and no bytes reach
  // the text from a read that failed or a file that changed meanwhile.
  StringSink into(next);
  EditedText loaded;
  StreamEdits(file.fd.get(), file.st, TextEdits{}, into, path, loaded);

  if (next != text_ || omitted_ != 0) {
    text_.swap(next);
    omitted_ = 0;
    ++revision_;
  }
  spare_ = std::move(next);
}

void TextBuffer::SetHead(std::string head, std::size_t fullSize) {
  const std::size_t omitted = fullSize > head.size() ? fullSize - head.size() : 0;
  if (head == text_ && omitted == omitted_) return;
  text_ = std::move(head);
  omitted_ = omitted;
  ++revision_;
}

}  // namespace tramsel
