#include "stitcher/driver/spatial_track.h"

#include "gltk/file_io.h"
#include "gltk/wchar.h"
#include "media/audio_track_remux.h"
#include "mp4/container.h"
#include "mp4/file_rewrite.h"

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
  const MP4::BOX* data = container.spatialSamples();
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

  // The copy is made under the hidden name every rewrite of a movie uses (removed if this fails, and
  // by a later run if this one is killed), then renamed over the movie.
  MP4::TemporaryFile part(movie);
  if (!part.isOpen()) {
    error = "no temporary file could be made beside the movie";
    return false;
  }
  part.copyPermissionsFrom(movie);
  if (!remuxWithAudioTrack(GLTK::wchar::wcs2mbs(movie), GLTK::wchar::wcs2mbs(part.path()), track, moovFirst, error)) {
    return false;
  }
  if (!part.commit()) {
    error = "the movie with the spatial track could not be put in place";
    return false;
  }
  return true;
}
