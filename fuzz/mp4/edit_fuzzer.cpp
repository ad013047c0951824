// Fuzzes the container edits: any bytes as a movie, parsed, then every edit applied to a fresh copy of
// it (a real file, since a rewrite renames over it) and the result parsed again. An edit that reports
// failure must leave the copy exactly as it was.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/memory_movie.h"
#include "gltk/wchar.h"
#include "mp4/container.h"
#include "mp4/spatial_sound.h"

namespace {

std::filesystem::path workDirectory() {
  static const std::filesystem::path dir = [] {
    const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::filesystem::path d = base / ("omnira-edit-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ByteArray box(const char* type, const std::string& payload) {
  ByteArray b;
  b.append32(static_cast<uint32_t>(payload.size() + 8));
  b.append(std::string_view(type, 4));
  b.append(payload);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MemoryMovie::instance();
  workDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path file = workDirectory() / "movie.mp4";
  const std::wstring path = GLTK::wchar::mbs2wcs(file.string());
  MP4::Container::LocationBoxes locations;
  locations.loci = box("loci", std::string(22, '\x01'));
  locations.cxyz = box("\xA9xyz", std::string("\x00\x12\x15\xC7+35.5000+139.2500/", 22));

  const std::vector<std::pair<bool, std::function<bool(MP4::Container&)>>> edits = {
      {true, [](MP4::Container& c) { return c.moovFirst(); }},
      {true, [&](MP4::Container& c) { return c.appendLocations(locations); }},
      {true, [](MP4::Container& c) { return c.removeBadLOCI(); }},
      {true, [](MP4::Container& c) { return c.appendSphericalVideoXML("<rdf:SphericalVideo/>"); }},
      {true, [&](MP4::Container& c) { return c.appendLocationAndSphericalVideoXML(locations, "<x/>"); }},
      {true, [](MP4::Container& c) { return c.appendXMP("<x:xmpmeta/>"); }},
      {true, [](MP4::Container& c) { return c.replaceUdta(box("udta", std::string())); }},
      {true, [](MP4::Container& c) { return c.appendFullRangeAndConstrainedSet1Flag(true); }},
      // Partial success is allowed here: each time stamp is written on its own.
      {false, [](MP4::Container& c) { return c.updateTimeStamp(1234); }},
      {true, [&](MP4::Container& c) {
         // The input as the camera's movie: its spatial box, whole and as a window, into a copy of it.
         c.if_not_found("uuid", [] {});
         uint64_t start = 0, length = 0;
         c.find("uuid.RADT", [&](const MP4::BOX& b) {
           if (b.parent() != nullptr) {
             start = b.parent()->start();
             length = b.parent()->size();
           }
           return false;
         });
         const std::wstring source = GLTK::wchar::mbs2wcs((workDirectory() / "source.mp4").string());
         MP4::SpatialSound sound;
         if (sound.attach(source, 0.001, 0.002) && sound.attached()) return c.trimSpatialData(source, start, sound);
         return c.appendSpatialData(source, start, length);
       }},
  };
  {
    std::ofstream out(workDirectory() / "source.mp4", std::ios::binary | std::ios::trunc);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  for (const auto& [unchangedOnFailure, edit] : edits) {
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    MP4::Container container;
    if (!container.attach(path)) return 0;
    const bool ok = edit(container);
    MP4::Container again;
    again.attach(path);
    if (!ok && unchangedOnFailure && readFile(file) != input) std::abort();
  }
  return 0;
}
