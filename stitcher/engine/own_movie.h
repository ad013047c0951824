// Movies this program wrote: their spherical-video XML names it as the stitching software, or their XMP
// packet as the creator tool. The re-projection accepts such a movie without a panorama type, and the
// driver lets a new run replace one without being asked.
#pragma once

#include <string>

// The name written as the stitching software, and the start of the creator tool (image name and
// version follow the period).
inline constexpr char kOwnSoftware[] = "KESTO OMNIRA::Panofuse";
inline constexpr char kOwnSoftwarePrefix[] = "KESTO OMNIRA::Panofuse.";

bool writtenByPanofuse(const std::string& stitchingSoftware, const std::string& creatorTool);

// Reads the movie's box tree (nothing else) and tells whether this program wrote it.
bool isPanofuseMovie(const std::string& path);
