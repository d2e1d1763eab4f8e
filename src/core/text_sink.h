#pragma once
// Where text goes that is produced piece by piece: a file's new content, a string, or nothing.
#include <cstddef>
#include <string>
#include <string_view>

namespace tramsel {

class TextSink {
 public:
  // The bytes are final; the sink keeps no view of them.
  virtual void Write(std::string_view bytes) = 0;

 protected:
  ~TextSink() = default;
};

class StringSink final : public TextSink {
 public:
  explicit StringSink(std::string& into) : into_(into) {}
  void Write(std::string_view bytes) override { into_.append(bytes); }

 private:
  std::string& into_;
};

// Passes everything on and keeps a copy of the first bytes (what a preview shows).
class HeadSink final : public TextSink {
 public:
  HeadSink(TextSink& next, std::string& head, std::size_t headBytes)
      : next_(next), head_(head), headBytes_(headBytes) {}
  void Write(std::string_view bytes) override {
    if (head_.size() < headBytes_) head_.append(bytes.substr(0, headBytes_ - head_.size()));
    size_ += bytes.size();
    next_.Write(bytes);
  }
  std::size_t size() const { return size_; }

 private:
  TextSink& next_;
  std::string& head_;
  std::size_t headBytes_;
  std::size_t size_ = 0;
};

}  // namespace tramsel
