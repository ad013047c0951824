// The first picture a movie's video track really decodes to (not a header's claim), and the track's
// nominal frame rate. Linked in (first_picture_media.cpp) for programs that decode anyway; the Tagscope
// program loads the decoder only when a movie asks for it (first_picture_module.cpp), so that a still's
// report starts no codec library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace MP4 {
class Container;
}

namespace FirstPicture {

struct Description {
  bool described = false;  // the movie opened and has a video track
  int32_t width = -1;      // -1 when no picture came
  int32_t height = -1;
  float frameRate = 0;
};

// `movie`, when given, is the file's parsed box tree: the Tagscope program's describe asks
// describeFromBoxes first and loads the decoder only when that cannot tell; the linked-in describe
// decodes anyway.
Description describe(const std::string& path, const MP4::Container* movie = nullptr);

// The description from the box tree, the parameter sets and the first sample's NAL unit headers, when
// they show a stream the platform decoder surely gives a first picture for (first_picture_boxes.cpp).
// Nothing when only decoding can tell: another codec, unusual parameter sets, a damaged first sample.
std::optional<Description> describeFromBoxes(const MP4::Container& movie);

// The loadable module's entry (C linkage, looked up by this name): 1 when described.
using ModuleEntry = int (*)(const char* path, int32_t* width, int32_t* height, float* frameRate);
inline constexpr const char* kModuleEntry = "omnira_first_picture_describe";
// Where the module lies, from the folder of the program (build tree and installed tree alike).
inline constexpr const char* kModuleFromProgram = "../lib/omnira-tools/tagscope/first-picture.so";

}  // namespace FirstPicture
