// The initial view a spherical movie's XML records (heading, pitch, horizontal field of view, camera
// dolly); NaN where the text holds none.
// TODO(merge): replaced by ViewHeading from the metadata library once it is there.
#pragma once

#include <cmath>
#include <string>

struct InitialView {
  float heading = std::nanf("");
  float pitch = std::nanf("");
  float fov = std::nanf("");
  float dolly = std::nanf("");
  void attach(const std::string& /*xml*/) {}
};
