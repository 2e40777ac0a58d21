// The figures of a file, for people (text) and for scripts (one JSON object
// a line).
#pragma once

#include <cstdio>
#include <string>

#include "cli/render/render_file.h"

namespace cli {

// `analysis`: the figures of a file alone (sorvex analyze), not a render.
std::string jsonLine(const FileReport& report, bool analysis);

void printAnalysis(FILE* out, const FileReport& report);

// The table of controls, as text or as one JSON array.
std::string controlsTable(bool json);

}  // namespace cli
