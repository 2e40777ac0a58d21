/*
 * Turns command-line inputs into pairs of input and output paths, and runs per-file work on a pool
 * of threads. findAll expands folders through scan, which walks them in sorted order. planBatch
 * builds each output name from the pattern and refuses collisions before anything is written.
 * runJobs hands out indices to worker threads, while the calling thread reports completions
 * strictly in index order. audioFilesAmong reuses the same scan for commands that only read.
 */
#include "cli/render/batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "cli/audio/audio_file.h"
#include "cli/options/options.h"
#include "cli/output/output_file.h"
#include "cli/output/paths.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

struct Found {
  std::string path;
  fs::path relativeFolder;  // empty, or the subfolders below the folder named
};

// A folder itself, not a link to one.
bool isFolder(const fs::path& path) {
  std::error_code ignored;
  // symlink_status does not follow links, so a link to a folder does not count as a folder here;
  // the error code keeps an entry that has vanished from throwing.
  return fs::is_directory(fs::symlink_status(path, ignored));
}

// The audio files in `folder`, sorted, descending when `recursive` (not into
// linked folders, nor into the output folder).
void scan(const fs::path& folder, const fs::path& relative, bool recursive, const std::string& outputFolder,
          std::vector<Found>& found) {
  std::error_code error;
  std::vector<std::string> names;
  // An error ends the loop and is reported after it, because increment with an error code does not
  // throw.
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    // Names starting with a dot are hidden files and are skipped.
    if (name[0] != '.') names.push_back(name);
  }
  if (error) throw FileError("cannot read the folder " + folder.string() + ": " + error.message());
  // Sorting gives the same order whatever order the file system lists entries in, so outputs and
  // reports come out the same on every run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const fs::path path = folder / name;
    if (isFolder(path)) {
      // The output folder is skipped, so earlier outputs are not picked up as new inputs; the
      // relative path grows by one level for each subfolder entered.
      if (recursive && !sameFile(path.string(), outputFolder)) scan(path, relative / name, recursive, outputFolder, found);
    } else if (isAudioFileName(name)) {
      found.push_back({path.string(), relative});
    }
  }
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Files as given, and the audio files in the folders given.
std::vector<Found> findAll(const std::vector<std::string>& arguments, bool recursive, const std::string& outputFolder) {
  std::vector<Found> found;
  for (const std::string& argument : arguments) {
    struct stat status;
    // Each input is checked up front, so a missing one is a usage error before any work starts.
    if (stat(argument.c_str(), &status) != 0) throw UsageError("cannot read " + argument + ": " + reason(errno));
    if (!S_ISDIR(status.st_mode)) {
      found.push_back({argument, fs::path()});
      continue;
    }
    const size_t before = found.size();
    scan(argument, fs::path(), recursive, outputFolder, found);
    // A folder with no audio files is refused rather than quietly producing nothing.
    if (found.size() == before)
      throw UsageError("the folder " + argument + " holds no audio files" + (recursive ? "" : " (--recursive looks in its subfolders)"));
  }
  return found;
}

}  // namespace

std::vector<std::string> audioFilesAmong(const std::vector<std::string>& arguments, bool recursive) {
  std::vector<std::string> files;
  for (const std::string& argument : arguments) {
    // Anything that is not a real folder, including "-" and missing paths, is passed on for the
    // reader to handle.
    if (!isFolder(argument)) {
      files.push_back(argument);  // read, or reported, as the file it is
      continue;
    }
    // No output folder is excluded here, since nothing is written.
    for (const Found& file : findAll({argument}, recursive, "")) files.push_back(file.path);
  }
  return files;
}

std::vector<BatchItem> planBatch(const std::vector<std::string>& arguments, bool recursive,
                                 const std::string& outputFolder, const std::string& pattern,
                                 const std::string& extension) {
  if (std::find(arguments.begin(), arguments.end(), "-") != arguments.end())
    throw UsageError("a batch reads files, not standard input");
  const std::vector<Found> found = findAll(arguments, recursive, outputFolder);
  // Names stay inside the output folder.
  if (fs::path(pattern).is_absolute())
    throw UsageError("--name " + pattern + " must name files inside the output folder, not an absolute path");
  // Every component is checked, so "a/../../x" is refused as well as a leading "..".
  for (const fs::path& part : fs::path(pattern))
    if (part == "..") throw UsageError("--name " + pattern + " must name files inside the output folder, without '..'");
  std::vector<BatchItem> items;
  std::map<std::string, std::string> written;  // output, as one path spells it -> input
  for (const Found& file : found) {
    const std::string inputName = nameOf(file.path), inputExtension = extensionOf(inputName);
    // For "take.wav" the name is "take"; a name with no extension is kept whole.
    const std::string name =
        inputExtension.empty() ? inputName : inputName.substr(0, inputName.size() - inputExtension.size() - 1);
    const std::string ext = extension.empty() ? inputExtension : extension;
    std::string outputName = replaceAll(replaceAll(pattern, "{name}", name), "{ext}", ext);
    // When the pattern has neither {ext} nor a dot, the extension is appended: the pattern
    // "{name}-out" on "take.wav" gives "take-out.wav", while "{name}.flac" is left as it is.
    if (!ext.empty() && pattern.find("{ext}") == std::string::npos && pattern.find('.') == std::string::npos)
      outputName += "." + ext;
    const std::string output = (fs::path(outputFolder) / file.relativeFolder / outputName).string();
    // Paths are normalized so that "out/./a.wav" and "out/a.wav" count as one output; the map
    // remembers which input claimed each one, for the message.
    const auto [at, added] = written.emplace(fs::path(output).lexically_normal().string(), file.path);
    if (!added) throw UsageError(file.path + " and " + at->second + " would both be written to " + output);
    items.push_back({file.path, output});
  }
  return items;
}

void makeFolders(const std::string& path) {
  std::error_code error;
  // A folder that already exists is not an error; only a real failure sets the code.
  fs::create_directories(path, error);
  if (error) throw FileError("cannot create " + path + ": " + error.message());
}

void runJobs(size_t count, int jobs, const std::function<void(size_t)>& work,
             const std::function<void(size_t)>& finished, const std::function<void()>& tick) {
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<char> done(count, 0);
  auto worker = [&] {
    // fetch_add hands each index to exactly one worker without needing a lock.
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      work(i);
      // The lock makes the done flag and the notification visible to the reporting thread without
      // a missed wake-up.
      std::lock_guard<std::mutex> lock(mutex);
      done[i] = 1;
      changed.notify_one();
    }
  };
  std::vector<std::thread> threads;
  // There is at least one thread and never more than there are items: 8 jobs over 3 files start 3
  // threads, and 0 jobs start 1.
  const size_t threadCount = std::min<size_t>(static_cast<size_t>(std::max(jobs, 1)), std::max<size_t>(count, 1));
  for (size_t t = 0; t < threadCount; ++t) threads.emplace_back(worker);
  for (size_t reported = 0; reported < count;) {
    std::unique_lock<std::mutex> lock(mutex);
    // The wait ends when the next index to report is done, or after 100 ms so that tick keeps
    // running while a long item is still busy.
    changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return done[reported] != 0; });
    std::vector<size_t> ready;
    while (reported < count && done[reported]) ready.push_back(reported++);
    // The callbacks run with the lock released, so reporting does not hold up the workers.
    lock.unlock();
    for (size_t i : ready) finished(i);
    tick();
  }
  // Every index has been reported by now, so each worker has left its loop, and join only waits
  // for the threads to exit.
  for (std::thread& thread : threads) thread.join();
}

// hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
int processorCount() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace cli
