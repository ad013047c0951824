// A finished movie copied with one more audio track: every stream of the movie packet for packet (no
// decoding), and beside them interleaved 16-bit PCM encoded as AAC. Used to carry the camera's spatial
// recording into the output as a first-order ambisonic track players can play.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/audio_mix_reader.h"

struct AddedAudioTrack {
  std::vector<int16_t> samples;  // interleaved, `channels` per frame
  int channels = 4;
  int sampleRate = 48000;
  uint64_t bitRate = 512000;
  std::string handlerName = AudioMixReader::kAmbisonicHandlerName;  // what the mixing reader knows it by
};

// Writes `output` (a new file; its folder is `input`'s) from `input` and `track`; the track is cut to
// the movie's video duration. moovFirst: the movie box in front, as the media data's readers expect.
// False, with the reason in `error`, when anything fails; `output` may then hold a part file the caller
// removes.
bool remuxWithAudioTrack(const std::string& input, const std::string& output, const AddedAudioTrack& track,
                         bool moovFirst, std::string& error);
