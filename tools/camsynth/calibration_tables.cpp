// Calibration-table payloads for camsynth's ideal lenses.
#include "tools/camsynth/calibration_tables.h"

#include <algorithm>
#include <cmath>

namespace camsynth {
namespace {

enum Generation { kOlder, k2944, kIbis };

struct Layout {
  Generation generation;
  uint8_t magic[4];
  uint16_t width, height;
};

Generation generationOf(const std::string& model) {
  if (model == kModelNames[0]) return kOlder;
  if (model == kModelNames[4]) return kIbis;
  return k2944;  // Lark, Wren, Kite and models the stitcher does not know
}

Layout layoutOf(Generation g, TableVariant variant) {
  switch (g) {
    case kOlder:
      if (variant == TableVariant::Second) return {g, {0x70, 0x38, 0x00, 0x01}, 113, 57};
      return {g, {0x70, 0x38, 0x20, 0x20}, 113, 57};
    case kIbis: return {g, {0xD2, 0x69, 0x20, 0x20}, 211, 106};
    case k2944: break;
  }
  return {k2944, {0xA8, 0x54, 0x20, 0x20}, 169, 85};
}

bool isValid(const std::optional<StitchingGeometry>& g) {
  return g && g->convertVersion >= 0 && g->fishImgCenterX >= 1 && g->fishImgCenterY >= 1 && g->fishMovCenterX >= 1 &&
         g->fishMovCenterY >= 1 && g->samplingRate > 0;
}

// The sampling rate as the stitcher reads it back from the maker note (a rational of 1/1000000).
double storedRate(double rate) { return std::lround(rate * kRateDenominator) / double(kRateDenominator); }

// Sensor coordinate whose conversion of `type` gives n (a position in the lens's half divided by the
// frame height). `member` 0 is x, 1 is y; `lensA` matters for the older generation only.
double sensorOf(int type, double n, int member, bool lensA, int height, const StitchingGeometry* g) {
  switch (type) {
    case 1:
    case 2:
      if (member == 0) return 1951.0 - 2.0 * (954.0 * n + (lensA ? 20.0 : 13.0));
      if (type == 2 && lensA) return 2.0 * (969.0 - 960.0 * n);
      return 2.0 * (960.0 * n + 4.0);
    case 3: return 3.0 * (960.0 * n + 6.0);
    case 4: return 2.825 * (960.0 * n + 36.1062);
    case 5: return 1.4125 * (1920.0 * n + 72.2124);
    case 6: return 3.7333333 * (960.0 * n + 8.571442);
    case 7: return 2.0 * (1920.0 * n - 48.0);
    case 8: {
      const double image = member == 0 ? g->fishImgCenterX : g->fishImgCenterY;
      const double movie = member == 0 ? g->fishMovCenterX : g->fishMovCenterY;
      return (n * height - movie) / storedRate(g->samplingRate) + image;  // half the frame width is the height
    }
    default: return 0.0;
  }
}

void put(std::vector<uint8_t>& out, double value) {
  const auto raw = static_cast<uint32_t>(static_cast<int32_t>(std::lround(value * 256.0)));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(raw >> shift));
}

std::vector<uint8_t> header(const Layout& layout) {
  std::vector<uint8_t> out(layout.magic, layout.magic + 4);
  out.push_back(static_cast<uint8_t>(layout.width >> 8));
  out.push_back(static_cast<uint8_t>(layout.width));
  out.push_back(static_cast<uint8_t>(layout.height >> 8));
  out.push_back(static_cast<uint8_t>(layout.height));
  out.reserve(8 + size_t{8} * layout.width * layout.height);
  return out;
}

}  // namespace

Vec3 seamDirection(int column, int row, int width, int height) {
  const double phi = 2.0 * kPi * column / (width - 1);
  const double polar = kPi * row / (height - 1);
  return {std::sin(polar) * std::cos(phi), std::cos(polar), std::sin(polar) * std::sin(phi)};
}

Vec3 cameraDirectionOfSeam(Vec3 q, bool lensAIsFront) {
  return lensAIsFront ? Vec3{q.y, q.z, q.x} : Vec3{-q.y, -q.z, q.x};
}

void lensFramePosition(bool front, Vec3 d, int height, double fovDegrees, double& x, double& y) {
  d = normalized(d);
  const double focal = (height / 2.0) / (fovDegrees * kDegree / 2.0);
  const double along = front ? d.x : -d.x;
  const double right = front ? -d.y : d.y;
  const double up = d.z;
  const double theta = std::acos(std::clamp(along, -1.0, 1.0));
  const double side = std::sqrt(right * right + up * up);
  const double r = focal * theta;
  const double half = height / 2.0;
  x = side > 0 ? half + r * right / side : half;
  y = side > 0 ? half - r * up / side : half;
  if (!front) x += height;
}

int calibrationTableType(const std::string& model, int frameWidth, TableVariant variant,
                         const std::optional<StitchingGeometry>& geometry) {
  if (isValid(geometry)) return 8;
  switch (generationOf(model)) {
    case kOlder: return variant == TableVariant::Second ? 2 : 1;
    case kIbis: return frameWidth > 2048 ? 7 : 6;
    case k2944: break;
  }
  // Kite and later convert by width; older (and unknown) cameras have one conversion.
  if (model == kModelNames[3]) return frameWidth > 2048 ? 5 : 4;
  return 3;
}

CalibrationTables buildCalibrationTables(const std::string& model, int height, double fovDegrees, TableVariant variant,
                                         const std::optional<StitchingGeometry>& geometry) {
  CalibrationTables tables;
  const Layout layout = layoutOf(generationOf(model), variant);
  tables.type = calibrationTableType(model, 2 * height, variant, geometry);
  const bool older = tables.type == 1 || tables.type == 2;
  const bool lensAIsFront = older;
  const StitchingGeometry* g = isValid(geometry) ? &*geometry : nullptr;

  auto entry = [&](std::vector<uint8_t>& out, Vec3 cameraDirection, bool lensA) {
    const bool front = lensA == lensAIsFront;
    double x = 0, y = 0;
    lensFramePosition(front, cameraDirection, height, fovDegrees, x, y);
    // camsynth's front lens fills the left half of the frame, the back lens the right half.
    const double nx = (front ? x : x - height) / height;
    const double ny = y / height;
    put(out, sensorOf(tables.type, nx, 0, lensA, height, g));
    put(out, sensorOf(tables.type, ny, 1, lensA, height, g));
  };

  tables.lensA = header(layout);
  tables.lensB = header(layout);
  for (int r = 0; r < layout.height; ++r) {
    for (int c = 0; c < layout.width; ++c) {
      const Vec3 q = seamDirection(c, r, layout.width, layout.height);
      entry(tables.lensB, cameraDirectionOfSeam(q, lensAIsFront), false);
      if (older) {
        // Stored a quarter turn away: grid (c, r) is the direction E with polar axis z, which the
        // stitcher's resampling turns into the seam direction (E.z, −E.x, E.y).
        const double phi = 2.0 * kPi * c / (layout.width - 1), polar = kPi * r / (layout.height - 1);
        const Vec3 e{std::cos(phi) * std::sin(polar), std::sin(phi) * std::sin(polar), std::cos(polar)};
        entry(tables.lensA, cameraDirectionOfSeam(Vec3{e.z, -e.x, e.y}, lensAIsFront), true);
      } else {
        entry(tables.lensA, cameraDirectionOfSeam(q, lensAIsFront), true);
      }
    }
  }
  return tables;
}

}  // namespace camsynth
