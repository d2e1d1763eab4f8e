#pragma once
// A loaded text as the words say: every lone CR, lone LF and CR LF becomes CR LF; CR LF ends a
// line, the empty rest after a final break is no line, and "removing the empty lines" deletes
// each empty line in turn. Slow and literal, for the tests to hold the fast streamed filters
// against.
#include <string>
#include <string_view>

namespace tramsel::model {

// Breaks as the load must make them, byte by byte.
inline std::string Normalised(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\r') {
      out += "\r\n";
      if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
    } else if (in[i] == '\n') {
      out += "\r\n";
    } else {
      out += in[i];
    }
  }
  return out;
}

// Start of line i, or npos when there is no such line.
inline std::size_t LineStart(std::string_view text, int i) {
  if (i < 0) return std::string_view::npos;
  std::size_t start = 0;
  for (; i > 0; --i) {
    const std::size_t br = text.find("\r\n", start);
    if (br == std::string_view::npos) return std::string_view::npos;
    start = br + 2;
  }
  return start < text.size() ? start : std::string_view::npos;
}

inline int LineCount(std::string_view text) {
  int count = 0;
  while (LineStart(text, count) != std::string_view::npos) ++count;
  return count;
}

inline std::string_view LineAt(std::string_view text, int i) {
  const std::size_t start = LineStart(text, i);
  if (start == std::string_view::npos) return {};
  return text.substr(start, std::min(text.find("\r\n", start), text.size()) - start);
}

// Removes line i with its break; the last line without a break keeps the break before it.
inline void DeleteLine(std::string& text, int i) {
  const std::size_t start = LineStart(text, i);
  if (start == std::string::npos) return;
  const std::size_t br = text.find("\r\n", start);
  text.erase(start, (br == std::string::npos ? text.size() : br + 2) - start);
}

inline std::string WithoutEmptyLines(std::string text) {
  for (int line = 0; line < LineCount(text);) {
    if (LineAt(text, line).empty()) {
      DeleteLine(text, line);
    } else {
      ++line;
    }
  }
  return text;
}

}  // namespace tramsel::model
