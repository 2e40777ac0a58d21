// sorvex info: the plug-in's record, parameters and programs.
#include "cli/commands/commands.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands/common.h"

namespace cli::commands {

// One text per parameter in index order, each with the name, the shown value, the unit label and
// the raw value the instance reports.
std::vector<ParameterText> recordTexts(PluginInstance& instance) {
  std::vector<ParameterText> texts;
  for (int32_t i = 0; i < instance.numParams(); ++i)
    texts.push_back({instance.parameterName(i), instance.parameterDisplay(i), instance.parameterLabel(i),
                     instance.parameter(i)});
  return texts;
}

// The 32-bit code as four characters, most significant byte first: 0x41424344 gives ABCD; a byte
// outside printable ASCII (32 to 126) shows as '?'.
std::string fourCharacters(int32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    // Shifted as unsigned, so a code with its top bit set shifts the same way as any other.
    const char c = static_cast<char>((static_cast<uint32_t>(code) >> shift) & 0xFF);
    text += (c >= 32 && c < 127) ? c : '?';
  }
  return text;
}

int info(const Options& options) {
  expectPositional(options, 0, 0, "info");
  PluginLibrary library(pluginPath(options));
  auto instance = library.instantiate();
  const AEffect& r = instance->record();
  std::printf("plug-in     %s\n", library.path().c_str());
  std::printf("identifier  %s (0x%08X)\n", fourCharacters(r.uniqueID).c_str(), static_cast<unsigned>(r.uniqueID));
  std::printf("version     %d\n", r.version);
  std::printf("channels    %d in, %d out\n", r.numInputs, r.numOutputs);
  std::string flags;
  const std::pair<int32_t, const char*> names[] = {{effFlagsHasClip, "clip meter"},
                                                   {effFlagsHasVu, "level meter"},
                                                   {effFlagsCanMono, "mono"},
                                                   {effFlagsCanReplacing, "replacing processing"}};
  // Only these four flags are named, in this order and joined by commas; other set bits show only
  // in the number.
  for (const auto& [bit, name] : names)
    if (r.flags & bit) flags += std::string(flags.empty() ? "" : ", ") + name;
  std::printf("flags       %d (%s)\n", r.flags, flags.empty() ? "none" : flags.c_str());
  std::printf("parameters  %d\n", r.numParams);
  printParameters(stdout, recordTexts(*instance));
  std::printf("programs    %d\n", r.numPrograms);
  // Reading a program's name means selecting that program, so the one selected now is kept and
  // selected again after the list.
  const int32_t current = instance->program();
  for (int32_t p = 0; p < r.numPrograms; ++p) {
    instance->setProgram(p);
    std::printf("  %2d %s\n", p, instance->programName().c_str());
  }
  instance->setProgram(current);
  return kSuccess;
}

}  // namespace cli::commands
