/*
 * Decides whether a movie carries this program's mark by looking up two XML elements inside the
 * movie's uuid boxes. isPanofuseMovie opens the container and pulls out both texts, and
 * writtenByPanofuse judges them, so the rule can also be applied to texts obtained elsewhere.
 */
#include "stitcher/engine/own_movie.h"

#include <string_view>

#include "gltk/wchar.h"
#include "mp4/container.h"
#include "mp4/uuid_box.h"

namespace {

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// The text between <tag> and </tag>, or empty.
std::string elementText(std::string_view xml, std::string_view tag) {
  // The tag must stand bare between its brackets. A missing opening or closing tag gives an empty
  // string, which callers treat as not found.
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const size_t begin = xml.find(open);
  if (begin == std::string_view::npos) return {};
  const size_t from = begin + open.size();
  const size_t end = xml.find(close, from);
  if (end == std::string_view::npos) return {};
  return std::string(xml.substr(from, end - from));
}

std::string uuidText(const MP4::Container& container, std::string_view path, const MP4::UUID::Identifier& id,
                     std::string_view tag) {
  std::string text;
  // The callback answers true while no text has been found, and false once a box with the right
  // identifier has yielded some.
  container.find(path, [&](const MP4::BOX& box) {
    const auto* uuid = dynamic_cast<const MP4::UUID*>(&box);
    if (uuid == nullptr || !uuid->hasIdentifier(id)) return true;
    text = elementText(uuid->data(), tag);
    return text.empty();
  });
  return text;
}

}  // namespace

bool writtenByPanofuse(const std::string& stitchingSoftware, const std::string& creatorTool) {
  // The prefix ends in a period, so a longer name that merely begins the same way does not match.
  // The bare name counts for the stitching software but not for the creator tool.
  return stitchingSoftware == kOwnSoftware || startsWith(stitchingSoftware, kOwnSoftwarePrefix) ||
         startsWith(creatorTool, kOwnSoftwarePrefix);
}

bool isPanofuseMovie(const std::string& path) {
  MP4::Container container;
  // A file that cannot be opened as a movie gives false, the same answer as a movie written by
  // something else.
  if (!container.attach(GLTK::wchar::mbs2wcs(path))) return false;
  return writtenByPanofuse(
      uuidText(container, "moov.trak.uuid", MP4::SphericalXML::_UUID, "GSpherical:StitchingSoftware"),
      uuidText(container, "uuid", MP4::XMP::_UUID, "x:CreatorTool"));
}
