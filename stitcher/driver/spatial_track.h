// The camera's spatial recording (the four-channel PCM of its private spatial-audio box) carried into a
// stitched movie as an AAC track that players can play as first-order ambisonics. The private box is
// copied by the metadata step as before; the SA3D marking of the new track is written there too.
#pragma once

#include <string>

// Adds the track to `movie` (replaced by one rename once the copy is whole). False, with the reason,
// when the source has no spatial recording or the copy fails; `movie` is then as it was.
bool addSpatialTrack(const std::wstring& source, const std::wstring& movie, std::string& error);
