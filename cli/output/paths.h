// Paths as text: a path's folder, name and extension, and the case folding
// of names people type in any case.
#pragma once

#include <string>

namespace cli {

std::string lowercase(std::string text);

// The folder of a path: "." when it names none, "/" for the root.
std::string directoryOf(const std::string& path);
// The last part of a path.
std::string nameOf(const std::string& path);
// What follows the last dot of the path's name; empty when there is none.
std::string extensionOf(const std::string& path);

}  // namespace cli
