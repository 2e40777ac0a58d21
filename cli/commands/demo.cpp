// sorvex demo: the built-in demo, synthesized and rendered into a folder.
#include "cli/commands/commands.h"

#include <filesystem>
#include <string>

#include "cli/audio/demo_material.h"
#include "cli/output/paths.h"
#include "cli/render/batch.h"
#include "engine/classic/units.h"

#include "cli/commands/common.h"

namespace cli::commands {

int demo(const Options& options) {
  expectPositional(options, 0, 1, "demo");
  const std::string directory = options.positional.empty() ? "." : options.positional[0];
  makeFolders(directory);
  // A compressing setting (-26 dB threshold, 4:1, 2 ms attack, 150 ms
  // release, +5 dB output), then what the command line asks for.
  Settings settings;
  settings.program = options.settings.program;
  settings.values = {{kThreshold, *units::thresholdFromDecibels(-26).value, ""},
                     {kRatio, *units::compressionFromRatio(4).value, ""},
                     {kAttack, *units::attackFromMilliseconds(2).value, ""},
                     {kRelease, *units::releaseFromMilliseconds(150).value, ""},
                     {kOutput, *units::outputFromDecibels(5).value, ""}};
  settings.values.insert(settings.values.end(), options.settings.values.begin(), options.settings.values.end());
  Options demo = options;
  demo.inUnits = true;
  demo.keyPath.clear();
  const std::filesystem::path folder(directory);
  const std::string in = (folder / "demo-in.wav").string(), out = (folder / "demo-out.wav").string(),
                    plot = (folder / "demo.svg").string();
  if (!options.overwrite)
    for (const std::string& path : {in, out, plot}) refuseExisting(path);
  demo.overwrite = true;  // checked above, with the material's own file
  writeDemoMaterial(in);
  return renderOne(demo, in, out, plot, settings);
}

}  // namespace cli::commands
