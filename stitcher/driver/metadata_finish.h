// The last step of a run that wrote frames: the source's camera metadata, the tilt of the frames just
// written, the stabilisation applied and the spherical marking go into the finished output movie.
#pragma once

#include <string>

class AccelSensorStreamEmbed;
class Option;

// Finishes `movie` (the output under its hidden name). False when the metadata could not be written;
// the movie stays whole, with less metadata. ambisonicTrack: the movie has the spatial recording as its
// last audio track, to be marked SA3D.
bool finishMetadata(const Option& option, const std::wstring& movie, const AccelSensorStreamEmbed& sensors,
                    unsigned framesWritten, bool ambisonicTrack = false);
