// Table selection and mesh building for the three table generations.
#include "stitcher/engine/camera_afn_draw.h"

#include <cstring>

#include "gltk/console.h"
#include "meta/meta_builder.h"

namespace {

constexpr uint8_t kMagic1952[4] = {0x70, 0x38, 0x20, 0x20};
constexpr uint8_t kMagic1952V2[4] = {0x70, 0x38, 0x00, 0x01};
constexpr uint8_t kMagic2944[4] = {0xA8, 0x54, 0x20, 0x20};
constexpr uint8_t kMagic2944Ibis[4] = {0xD2, 0x69, 0x20, 0x20};
constexpr size_t kHeaderSize = 8;
constexpr size_t kEntrySize = 8;

// Reads four bytes unconditionally; checkTableVersion rules out shorter payloads first.
bool hasMagic(const uint8_t* bytes, const uint8_t (&magic)[4]) { return std::memcmp(bytes, magic, 4) == 0; }

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
int32_t be32(const uint8_t* p) {
  // Each byte is widened to unsigned before shifting, since a top byte of 0x80 or more would
  // overflow a signed int. FF FF FF 00 gives -256, which entry turns into -1.0.
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]});
}

}  // namespace

// The length picks the candidate generation, the magic must then agree, and only after that do
// camera and frame width choose the conversion. A frame exactly 2048 wide still counts as the
// smaller size.
int CameraAfnDraw::checkTableVersion(const uint8_t* bytes, size_t length, int32_t cameraVersion, int32_t frameWidth) {
  if (bytes == nullptr || length < 4) return kUnknown;
  switch (length) {
    case kLength2944Ibis:
      if (!hasMagic(bytes, kMagic2944Ibis) || cameraVersion < MetaBuilder::CAMERA_IBIS) return kUnknown;
      return frameWidth > 2048 ? k2944to1920_Ibis4K : k2944to960_Ibis2K;
    case kLength2944:
      if (!hasMagic(bytes, kMagic2944)) return kUnknown;
      // Cameras before CAMERA_KITE get this conversion whatever the frame width.
      if (cameraVersion < MetaBuilder::CAMERA_KITE) return k2944to960;
      return frameWidth > 2048 ? k2944to1920 : k2944to960_2K;
    case kLength1952:
      if (hasMagic(bytes, kMagic1952)) return kAffine1952;
      if (hasMagic(bytes, kMagic1952V2)) return kAffine1952V2;
      return kUnknown;
    default:
      return kUnknown;
  }
}

bool CameraAfnDraw::load(const uint8_t* bytes, size_t length, int32_t cameraVersion, int32_t frameWidth,
                         const Stitching& stitching) {
  return build(false, bytes, length, cameraVersion, frameWidth, stitching);
}

// Differs from load only in the flag, which makes build call load_camA instead of load_camB.
bool CameraAfnDraw::load2(const uint8_t* bytes, size_t length, int32_t cameraVersion, int32_t frameWidth,
                          const Stitching& stitching) {
  return build(true, bytes, length, cameraVersion, frameWidth, stitching);
}

void CameraAfnDraw::clearMesh() {
  tearDown();
  width_ = height_ = 0;
  stitchBegin_ = stitchEnd_ = 0;
}

// Shared path of load and load2: empty the mesh, recognise the table, choose the conversion, then
// let one builder fill vertices, indices and seam range through its reference to this object.
bool CameraAfnDraw::build(bool lensA, const uint8_t* bytes, size_t length, int32_t cameraVersion, int32_t frameWidth,
                          const Stitching& stitching) {
  clearMesh();
  // Recognition comes before the stitching override, so a valid stitching geometry does not get an
  // unrecognised table accepted.
  int type = checkTableVersion(bytes, length, cameraVersion, frameWidth);
  if (type == kUnknown) return false;
  // A valid stitching geometry replaces the table's own conversion for both lenses; it divides by
  // half the frame width, which therefore has to be a real width.
  if (stitching.isValid() && frameWidth >= 2) type = kStitching;
  bool built = false;
  if (type == kAffine1952 || type == kAffine1952V2) {
    Affine1952 v1(*this, bytes, length);
    Affine1952_V2 v2(*this, bytes, length);
    // The base reference lets virtual dispatch pick the conversion. V2 overrides only lens A's, so
    // lens B is converted alike for both types.
    Affine1952& builder = type == kAffine1952 ? v1 : v2;
    built = lensA ? builder.load_camA() : builder.load_camB();
  } else {
    Affine2944 builder(*this, bytes, length, type, &stitching, static_cast<float>(frameWidth) / 2.0f);
    built = lensA ? builder.load_camA() : builder.load_camB();
  }
  // A failed build leaves a zero grid size and an empty seam range, not a half-filled mesh.
  if (!built) clearMesh();
  return built;
}

void CameraAfnDraw::drawElementsForStitch() {
  // The test also keeps the unsigned subtraction from wrapping.
  if (stitchEnd_ > stitchBegin_) drawRange(stitchBegin_, stitchEnd_ - stitchBegin_);
}

void CameraAfnDraw::drawElementsNorthPole() { drawRange(0, 4 * static_cast<size_t>(width_) + 4); }

void CameraAfnDraw::drawElementsSouthPole() {
  const size_t count = 4 * static_cast<size_t>(width_) + 4;
  // Counts back from the end of the strip, with the start held at 0 if the strip is shorter. For a
  // 113 × 57 grid, 456 of 12768 indices are drawn, starting at 12312.
  drawRange(indices_.size() >= count ? indices_.size() - count : 0, count);
}

// The other mesh must not be this one, because clearMesh resets the sizes before they are read.
void CameraAfnDraw::copyMesh(const CameraAfnDraw& other) {
  clearMesh();
  width_ = other.width_;
  height_ = other.height_;
  vertices_ = other.vertices_;
  indices_ = other.indices_;
  stitchBegin_ = other.stitchBegin_;
  stitchEnd_ = other.stitchEnd_;
}

// ---- builders ----

bool CameraAfnDraw::VertexBuilder::readHeader(uint32_t& width, uint32_t& height) const {
  if (bytes_ == nullptr || length_ < kHeaderSize) return false;
  width = be16(bytes_ + 4);
  height = be16(bytes_ + 6);
  // At most 65535 × 65535 entries of 8 bytes: no overflow in 64 bits.
  const uint64_t need = kHeaderSize + uint64_t{width} * height * kEntrySize;
  // Trailing bytes are accepted. The minimum of 2 keeps buildStrip from dividing by zero when it
  // spreads the grid. A 113 × 57 grid needs 8 + 6441 × 8 = 51536 bytes, exactly kLength1952.
  return width >= 2 && height >= 2 && need <= length_;
}

// Does no bounds check: readHeader must have succeeded, and column and row must lie inside its
// grid.
void CameraAfnDraw::VertexBuilder::entry(uint32_t width, uint32_t column, uint32_t row, float& x, float& y) const {
  const uint8_t* p = bytes_ + kHeaderSize + (static_cast<size_t>(row) * width + column) * kEntrySize;
  x = static_cast<float>(be32(p)) / 256.0f;
  y = static_cast<float>(be32(p + 4)) / 256.0f;
}

// Callers size the vertices to width × height beforehand, as positions are written in place;
// indices are appended, so that list must start empty. The seam lies at y = 0, and seamLimit is
// the half-height of the band recorded around it.
void CameraAfnDraw::VertexBuilder::buildStrip(uint32_t width, uint32_t height, float seamLimit) {
  auto& vertices = draw_.vertices_;
  const float wSpan = static_cast<float>(width - 1), hSpan = static_cast<float>(height - 1);
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t c = 0; c < width; ++c) {
      auto& position = vertices[static_cast<size_t>(r) * width + c].position;
      position = {2.0f * static_cast<float>(c) / wSpan - 1.0f, 2.0f * static_cast<float>(r) / hSpan - 1.0f, 0.0f};
    }
  }
  auto& indices = draw_.indices_;
  indices.reserve(static_cast<size_t>(height - 1) * (2 * width + 2));
  for (uint32_t r = 0; r + 1 < height; ++r) {
    const float y = vertices[static_cast<size_t>(r + 1) * width].position.y;
    // Overwritten until the far row reaches the band, so the range starts with the last pair
    // ending before it. With 57 rows and a limit of 0.125, pairs 23 to 30 are kept; at 113 columns
    // that is indices 5244 up to 7068.
    if (y < -seamLimit) draw_.stitchBegin_ = indices.size();
    // The first and last index of each pair are doubled, so the triangles joining one pair to the
    // next have no area. Three columns give 3, 3, 0, 4, 1, 5, 2, 2 for the first pair. The even
    // count of 2 × width + 2 keeps the winding the same in every pair.
    indices.push_back((r + 1) * width);
    for (uint32_t c = 0; c < width; ++c) {
      indices.push_back((r + 1) * width + c);
      indices.push_back(r * width + c);
    }
    indices.push_back((r + 1) * width - 1);
    if (y < seamLimit) draw_.stitchEnd_ = indices.size();
  }
  draw_.width_ = static_cast<int32_t>(width);
  draw_.height_ = static_cast<int32_t>(height);
}

float CameraAfnDraw::Affine2944::convert(float p, int member) const {
  switch (type_) {
    case k2944to960: return afn2944to960(p);
    case k2944to960_2K: return afn2944to960_2K(p);
    case k2944to1920: return afn2944to1920(p);
    case k2944to960_Ibis2K: return afn2944to960_Ibis_2K(p);
    case k2944to1920_Ibis4K: return afn2944to1920_Ibis_4K(p);
    case kStitching: {
      const float image = static_cast<float>(member == 0 ? stitching_->fishImgCenter.x : stitching_->fishImgCenter.y);
      const float movie = static_cast<float>(member == 0 ? stitching_->fishMovCenter.x : stitching_->fishMovCenter.y);
      // Takes the offset from the image centre, scales it, moves it to the movie centre and
      // divides by half the frame width, for y as well as x.
      return ((p - image) * stitching_->samplingRate + movie) / halfFrameWidth_;
    }
    default: return 0.0f;
  }
}

bool CameraAfnDraw::Affine2944::load_cam(bool rightHalf) {
  // The range test relies on the order of the TableType values. Writing the width test as a
  // negation also rejects NaN.
  if (type_ < k2944to960 || type_ > kStitching || (type_ == kStitching && (stitching_ == nullptr || !(halfFrameWidth_ > 0)))) {
    GLTK::Console::out(L"ILLEGAL AFFIN_VERSION.\n");
    return false;
  }
  uint32_t width = 0, height = 0;
  if (!readHeader(width, height)) return false;
  auto& vertices = draw_.vertices_;
  vertices.resize(static_cast<size_t>(width) * height);
  const float offset = rightHalf ? 0.5f : 0.0f;
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t c = 0; c < width; ++c) {
      float x = 0, y = 0;
      entry(width, c, r, x, y);
      // Only x is halved, because the two lens images sit side by side. With k2944to960, an entry
      // of 1458 converts to 0.5, so x becomes 0.75 in the right half or 0.25 in the left.
      vertices[static_cast<size_t>(r) * width + c].texcoord = {convert(x, 0) * 0.5f + offset, convert(y, 1)};
    }
  }
  buildStrip(width, height, 0.125f);
  return true;
}

void CameraAfnDraw::Affine1952::afn1952toTex_A(float x, float y, float& u, float& v) const {
  // Subtracting from 1951 mirrors x, so u falls as x grows. For x = 957: 497 - 20 = 477, and 477 /
  // 954 = 0.5.
  u = ((1951.0f - x) * 0.5f - 8.0f - 6.0f - 6.0f) * 960.0f / 954.0f / 960.0f;
  v = (y * 0.5f - 3.0f - 1.0f) / 960.0f;
}

void CameraAfnDraw::Affine1952::afn1952toTex_B(float x, float y, float& u, float& v) const {
  // Same mirroring as lens A but with 13 taken off instead of 20, so u = 0.5 falls at x = 971.
  u = ((1951.0f - x) * 0.5f - 8.0f - 5.0f) * 960.0f / 954.0f / 960.0f;
  v = (y * 0.5f - 3.0f - 1.0f) / 960.0f;
}

void CameraAfnDraw::Affine1952_V2::afn1952toTex_A(float x, float y, float& u, float& v) const {
  Affine1952::afn1952toTex_A(x, y, u, v);
  // Keeps the base class's u and flips v: y = 978 gives (965 - 485) / 960 = 0.5, and larger y now
  // gives smaller v.
  v = (965.0f - (y * 0.5f - 3.0f - 1.0f)) / 960.0f;
}

// Needs no resampling, so unlike load_camA it takes any grid that readHeader accepts.
bool CameraAfnDraw::Affine1952::load_camB() {
  uint32_t width = 0, height = 0;
  if (!readHeader(width, height)) return false;
  auto& vertices = draw_.vertices_;
  vertices.resize(static_cast<size_t>(width) * height);
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t c = 0; c < width; ++c) {
      float x = 0, y = 0, u = 0, v = 0;
      entry(width, c, r, x, y);
      afn1952toTex_B(x, y, u, v);
      vertices[static_cast<size_t>(r) * width + c].texcoord = {u * 0.5f + 0.5f, v};
    }
  }
  buildStrip(width, height, 0.125f);
  return true;
}

bool CameraAfnDraw::Affine1952::load_camA() {
  uint32_t width = 0, height = 0;
  if (!readHeader(width, height)) return false;
  // The quarter-turn resampling only knows the 113 × 57 grid of this generation.
  if (width != RotateAffineTable::kWidth || height != RotateAffineTable::kHeight) return false;
  // The whole grid is converted before the turn, because rotateAfnTable works on a complete table;
  // the virtual call applies the V2 flip here, ahead of the resampling.
  NormalizedAfn converted, rotated;
  converted.resize(width, height);
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t c = 0; c < width; ++c) {
      float x = 0, y = 0;
      entry(width, c, r, x, y);
      GLTK::Vector2& e = converted.at(c, r);
      afn1952toTex_A(x, y, e.x, e.y);
    }
  }
  constexpr float kHalfPi = 1.5707964f;
  if (!RotateAffineTable::rotateAfnTable(converted, GLTK::Vector3{0.0f, -kHalfPi, 0.0f}, rotated)) return false;
  auto& vertices = draw_.vertices_;
  vertices.resize(static_cast<size_t>(width) * height);
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t c = 0; c < width; ++c) {
      const GLTK::Vector2& e = rotated.at(c, r);
      // No offset is added, which keeps lens A in the left half.
      vertices[static_cast<size_t>(r) * width + c].texcoord = {e.x * 0.5f, e.y};
    }
  }
  // Half the band used for lens B: with 57 rows, pairs 25 to 28 are kept.
  buildStrip(width, height, 0.0625f);
  return true;
}
