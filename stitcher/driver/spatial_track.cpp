#include "stitcher/driver/spatial_track.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "gltk/file_io.h"
#include "gltk/wchar.h"
#include "media/audio_track_remux.h"
#include "mp4/container.h"
#include "mp4/spatial_data.h"
#include "mp4/uuid_box.h"

namespace {

// The recording is 4 channels of 16-bit little-endian PCM at 48 kHz, taken as ACN order and SN3D.
constexpr int kChannels = 4;
constexpr int kRate = 48000;
// An hour of it; a box claiming more is not what the camera writes.
constexpr uint64_t kMaxBytes = uint64_t{3600} * kRate * kChannels * 2;

bool readRecording(const std::wstring& source, std::vector<int16_t>& samples, std::string& error) {
  MP4::Container container;
  if (!container.attach(source)) {
    error = "the source cannot be read";
    return false;
  }
  const MP4::BOX* data = nullptr;
  container.find("uuid.RADT", [&](const MP4::BOX& box) {
    const auto* parent = dynamic_cast<const MP4::UUID*>(box.parent());
    if (parent != nullptr && parent->hasIdentifier(MP4::SpatialData::_UUID)) {
      data = &box;
      return false;
    }
    return true;
  });
  if (data == nullptr || data->size() <= data->headerSize()) {
    error = "the source has no spatial recording";
    return false;
  }
  const uint64_t bytes = data->size() - data->headerSize();
  if (bytes > kMaxBytes) {
    error = "the spatial recording is longer than an hour";
    return false;
  }
  std::vector<uint8_t> raw(static_cast<size_t>(bytes));
  bool complete = false;
  container.open([&](GLTK::FileIO& file) {
    const uint64_t length = file.length();
    if (data->payloadStart() > length || bytes > length - data->payloadStart()) return;
    if (!file.seek_set(data->payloadStart())) return;
    const int64_t got = file.read(raw.data(), raw.size());
    complete = got >= 0 && static_cast<uint64_t>(got) == raw.size();
  });
  if (!complete) {
    error = "the spatial recording is cut short";
    return false;
  }
  samples.resize(raw.size() / 2 / kChannels * kChannels);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(static_cast<uint16_t>(raw[2 * i] | raw[2 * i + 1] << 8));
  }
  return true;
}

}  // namespace

bool addSpatialTrack(const std::wstring& source, const std::wstring& movie, std::string& error) {
  AddedAudioTrack track;
  track.channels = kChannels;
  track.sampleRate = kRate;
  if (!readRecording(source, track.samples, error)) return false;

  MP4::Container current;
  if (!current.attach(movie)) {
    error = "the stitched movie cannot be read";
    return false;
  }
  const bool moovFirst = !current.isMdatFirst();

  const std::filesystem::path path(GLTK::wchar::wcs2mbs(movie));
  const std::filesystem::path part =
      path.parent_path() / (".~" + path.filename().string() + ".sa3d." + std::to_string(::getpid()) + ".part");
  if (!remuxWithAudioTrack(path.string(), part.string(), track, moovFirst, error)) {
    std::remove(part.c_str());
    return false;
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    error = "the movie with the spatial track could not be named " + path.string();
    std::remove(part.c_str());
    return false;
  }
  return true;
}
