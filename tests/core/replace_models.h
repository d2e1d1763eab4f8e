#pragma once
// Slow literal models of the replace loops, for the tests and the fuzz targets: they do what
// the words say, one replacement at a time on a whole copy of the text.
#include <cstdint>
#include <optional>
#include <string>

namespace tramsel::model {

inline char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

inline std::string Folded(std::string s) {
  for (char& c : s) c = Fold(c);
  return s;
}

struct Outcome {
  std::string text;
  std::int64_t count;
};

// The loop as written: fold a copy, find from the start, replace, again. Gives up (nullopt)
// after maxSteps replacements or once the text has grown past maxLength.
inline std::optional<Outcome> RestartModel(std::string text, const std::string& search,
                                           const std::string& replacement, bool matchCase,
                                           std::int64_t maxSteps = 100000,
                                           std::size_t maxLength = 40000) {
  std::int64_t count = 0;
  if (search.empty()) return Outcome{text, 0};
  while (true) {
    const std::string copy = matchCase ? text : Folded(text);
    const std::size_t at = copy.find(search);
    if (at == std::string::npos) return Outcome{text, count};
    if (++count > maxSteps || text.size() > maxLength) return std::nullopt;
    text.replace(at, search.size(), replacement);
  }
}

// The replacement leaves an occurrence behind each time, so a text with one never ends.
inline bool SelfFeeding(const std::string& text, const std::string& search,
                        const std::string& replacement, bool matchCase) {
  const auto view = [&](const std::string& s) { return matchCase ? s : Folded(s); };
  return !search.empty() && view(replacement).find(search) != std::string::npos &&
         view(text).find(search) != std::string::npos;
}

// One pass, left to right, skipping what was inserted.
inline Outcome OnceModel(const std::string& text, const std::string& search,
                         const std::string& replacement, bool matchCase) {
  if (search.empty()) return {text, 0};
  const std::string copy = matchCase ? text : Folded(text);
  Outcome o{"", 0};
  std::size_t i = 0;
  while (i < text.size()) {
    if (copy.compare(i, search.size(), search) == 0) {
      o.text += replacement;
      i += search.size();
      ++o.count;
    } else {
      o.text += text[i++];
    }
  }
  return o;
}

}  // namespace tramsel::model
