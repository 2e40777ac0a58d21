// SVG pictures of what a render did.
#pragma once

#include <string>
#include <vector>

#include "cli/render.h"

namespace cli {

// Input and output level over time, and the gain change between them.
std::string levelPlot(const LevelTrack& track, const std::string& title);

// Static transfer curve: output level against input level, both in dB.
struct CurvePoint {
  double inputDb, outputDb;
};
std::string curvePlot(const std::vector<CurvePoint>& points, const std::string& title);

}  // namespace cli
