#pragma once
// Slow literal models of the replace loop, for the tests and the fuzz targets: they do what the
// words say, one replacement at a time on a whole copy of the text.
#include <cstdint>
#include <optional>
#include <string>

#include "support/streamed_replace.h"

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

// Either loop with the limits that every replacement is checked against, in this order: the
// length after it beyond capacity ("capacity"), a replacement that leaves an occurrence behind
// ("never ends"), more than bound replacements ("too long: " and the message). Gives up (nullopt)
// after patience replacements.
inline std::optional<test_support::Replaced> Limited(const std::string& text,
                                                     const std::string& search,
                                                     const std::string& replacement, bool matchCase,
                                                     bool rescanning, std::size_t capacity,
                                                     std::int64_t bound,
                                                     std::int64_t patience = 100000) {
  const std::string found = matchCase ? replacement : Folded(replacement);
  const bool leavesOne = rescanning && !search.empty() && found.find(search) != std::string::npos;
  const auto refused = [](std::string why) {
    return test_support::Replaced{"", 0, std::move(why)};
  };
  std::size_t length = text.size();
  const auto step = [&](std::int64_t count) -> std::optional<test_support::Replaced> {
    length = length - search.size() + replacement.size();
    if (length > capacity) return refused("capacity");
    if (leavesOne) return refused("never ends");
    if (count > bound) {
      return refused("too long: Die Ersetzung wird abgebrochen: sie bräuchte mehr als " +
                     std::to_string(bound) + " Ersetzungen");
    }
    return std::nullopt;
  };
  if (!rescanning) {
    const Outcome once = OnceModel(text, search, replacement, matchCase);
    for (std::int64_t count = 1; count <= once.count; ++count) {
      if (auto refusal = step(count)) return refusal;
    }
    return test_support::Replaced{once.text, once.count, ""};
  }
  std::string now = text;
  for (std::int64_t count = 0;; ++count) {
    if (search.empty()) return test_support::Replaced{now, 0, ""};
    const std::size_t at = (matchCase ? now : Folded(now)).find(search);
    if (at == std::string::npos) return test_support::Replaced{now, count, ""};
    if (count >= patience) return std::nullopt;
    if (auto refusal = step(count + 1)) return refusal;
    now.replace(at, search.size(), replacement);
  }
}

}  // namespace tramsel::model
