// Pictures of what a render did and of the static curve, as SVG or PNG files,
// drawn with the same code as the plug-in's own display.
#pragma once

#include <optional>
#include <string>

#include "cli/render/render.h"
#include "display/picture.h"

namespace cli {

enum class PictureFormat { kSvg, kPng };

// The format a path's extension names (.svg or .png, any case); standard
// output ("-") takes SVG.
std::optional<PictureFormat> pictureFormatOf(const std::string& path);

// Input level, output level and gain change over time. With a frame, the
// curve picture beside them, with its caption.
std::string levelPlot(const LevelTrack& track, const std::string& title, const display::Scene* frame,
                      const std::string& frameCaption, PictureFormat format);

// The curve picture with its axes.
std::string curvePicture(const display::Scene& scene, const std::string& title, PictureFormat format);

}  // namespace cli
