/*
 * Splits paths at their last slash and names at their last dot, with no std::filesystem, and folds
 * text to lower case one byte at a time.
 */
#include "cli/paths.h"

#include <cctype>

namespace cli {

std::string lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A slash at index 0 means a file in the root, so "/x" gives "/" rather than an empty folder.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string extensionOf(const std::string& path) {
  const std::string name = nameOf(path);
  // The dot is looked for in the name only, so "a.b/c" has no extension, and ".profile" gives
  // "profile".
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot + 1);
}

}  // namespace cli
