// Many files at once: the inputs a command line names (files, and the audio
// files in folders), where their outputs go, and jobs on several threads.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace cli {

struct BatchItem {
  std::string input, output;
};

// The audio files among `arguments`: files as given, and the files in
// folders whose extension names a format libsndfile reads (with `recursive`,
// in their subfolders too, keeping the subfolders in the output's path).
// Hidden files and the output folder are left out. Each output is
// `outputFolder`/[subfolder/]`pattern` with {name} the input's name without
// its extension and {ext} the extension (`extension` when not empty).
// Throws UsageError for a missing input, a folder without audio files, or
// two inputs that would write one output.
std::vector<BatchItem> planBatch(const std::vector<std::string>& arguments, bool recursive,
                                 const std::string& outputFolder, const std::string& pattern,
                                 const std::string& extension);

// The audio files in the folders among `arguments`, as planBatch finds
// them, and the other arguments as given (for a command that writes
// nothing: a missing file is its own report, "-" is standard input).
std::vector<std::string> audioFilesAmong(const std::vector<std::string>& arguments, bool recursive);

// Creates a folder and its parents, as mkdir -p; FileError when it cannot.
void makeFolders(const std::string& path);

// Runs work(i) for every i below `count` on `jobs` threads. On the calling
// thread, finished(i) is called for each i in order once it and those before
// it are done, and tick() about ten times a second.
void runJobs(size_t count, int jobs, const std::function<void(size_t)>& work,
             const std::function<void(size_t)>& finished, const std::function<void()>& tick);

// The number of processors, at least 1.
int processorCount();

}  // namespace cli
