/*
 * Splits paths into folder, name and extension with std::filesystem, and folds text to lower case
 * one byte at a time.
 */
#include "cli/output/paths.h"

#include <cctype>
#include <filesystem>

namespace cli {

std::string lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string directoryOf(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A bare name such as "out.wav" has an empty parent, which is reported as "." so it can still be
  // passed to stat or joined to a name.
  return folder.empty() ? "." : folder.string();
}

std::string nameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string extensionOf(const std::string& path) {
  const std::string extension = std::filesystem::path(path).extension().string();
  // extension() keeps the leading dot (".wav"), which substr(1) drops; a name without one gives
  // "".
  return extension.empty() ? "" : extension.substr(1);
}

}  // namespace cli
