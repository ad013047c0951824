// The boxes a camera (or an earlier stitch) adds beside the camera boxes of "moov.udta", written into a
// finished movie whose "moov" is the last top-level box: the spherical-video description inside the
// video track, a top-level XMP packet, and the spatial-audio box (raw PCM in "RADT", its track in
// "RATR") whose position "moov.udta.RDT9" gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/camsynth/movie_settings.h"

namespace camsynth {

// The identifiers of the three uuid boxes.
extern const uint8_t kSphericalUuid[16];
extern const uint8_t kXmpUuid[16];
extern const uint8_t kSpatialAudioUuid[16];

// The Spherical Video V1 text camsynth writes.
std::string sphericalXml();
// The XMP packet: the recorded compass as the GPS direction, and the stabilisation text.
std::string xmpPacket(double compassDegrees, const std::string& stabilization);

// The four-channel 16-bit PCM the spatial-audio box carries: `frames` sample frames at 48 kHz.
std::vector<uint8_t> spatialSamples(int64_t frames, uint32_t seed);
// One 500 Hz source at a direction (degrees) as first-order AmbiX: ACN order W, Y, Z, X, SN3D gains.
std::vector<uint8_t> spatialSourceSamples(int64_t frames, double azimuthDegrees, double elevationDegrees);
// The whole spatial-audio uuid box for samples that will start `fileOffset` bytes into the file.
std::vector<uint8_t> spatialAudioBox(const std::vector<uint8_t>& samples, uint64_t fileOffset);

// Adds what the settings ask for to the movie at path. "moov.udta.RDT9" must already be there (a
// placeholder) when the spatial-audio box is asked for; its two offsets are filled in here.
bool addMovieExtras(const std::string& path, const MovieSettings& settings, std::string& error);

}  // namespace camsynth
