// MetaBuilder carries the camera's metadata from a source movie to the stitched output. This header
// holds what every program needs from it before any transfer happens: the camera generation told by
// the model text of the movie's "@mod" box or of the maker note (the table is CameraModel's).
#pragma once

#include "meta/camera_model.h"

class MetaBuilder : public CameraModel {};
