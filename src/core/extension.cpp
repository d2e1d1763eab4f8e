#include "core/extension.h"

#include "core/ascii_bytes.h"

namespace tramsel {

namespace {

// The position of the dot that starts the last extension, or npos.
std::string_view::size_type ExtensionDot(std::string_view path) {
  const auto pos = path.find_last_of("./");
  return pos != std::string_view::npos && path[pos] == '.' ? pos : std::string_view::npos;
}

}  // namespace

std::string_view PathExtension(std::string_view path) {
  const auto dot = ExtensionDot(path);
  return dot == std::string_view::npos ? std::string_view{} : path.substr(dot);
}

// Compares in place: the walk calls this once per directory entry.
bool ExtensionMatches(std::string_view path, std::string_view typed) {
  const std::string_view extension = PathExtension(path);
  if (extension.size() != typed.size() + 1) return false;
  for (std::string_view::size_type i = 0; i < typed.size(); ++i) {
    if (FoldByte(extension[i + 1]) != FoldByte(typed[i])) return false;
  }
  return true;
}

std::string ReplaceExtension(std::string_view path, std::string_view newExtension) {
  const auto dot = ExtensionDot(path);
  std::string result(path.substr(0, dot == std::string_view::npos ? path.size() : dot));
  result += newExtension;
  return result;
}

std::string WithTrailingBackslash(std::string_view path) {
  std::string result(path);
  if (!result.ends_with('/')) result += '/';
  return result;
}

}  // namespace tramsel
