// The lens meshes: a calibration table (a grid over the seam frame giving, for each grid point, where
// that direction lies on the lens's sensor) becomes a triangle strip covering the whole output, each
// vertex carrying the matching texture coordinate in the dual-fisheye source frame.
//
// Table payload (the box contents after its 8-byte header): magic (4 bytes), grid width W and height H
// (16-bit big-endian), then W × H entries row by row, each x then y as signed 32-bit big-endian fixed
// point with 8 fraction bits. Grid column c and row r stand for the seam-frame direction at
// s = c / (W − 1), t = r / (H − 1) (longitude 2π·s, polar angle π·t from lens A's axis); lens A
// covers t < 0.5, lens B t > 0.5, the seam is t = 0.5.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gltk/drawable.h"
#include "meta/exif_parser.h"
#include "stitcher/engine/normalized_afn.h"

class CameraAfnDraw : public GLTK::Drawable::Base {
public:
  using Stitching = ExifParser::OMNIRA::STITCHING;

  // Conversion types of the table entries (0 = not recognised).
  enum TableType : int {
    kUnknown = 0,
    kAffine1952 = 1,
    kAffine1952V2 = 2,
    k2944to960 = 3,
    k2944to960_2K = 4,
    k2944to1920 = 5,
    k2944to960_Ibis2K = 6,
    k2944to1920_Ibis4K = 7,
    kStitching = 8,
  };

  static constexpr size_t kLength1952 = 51536;
  static constexpr size_t kLength2944 = 114928;
  static constexpr size_t kLength2944Ibis = 178936;

  CameraAfnDraw() : Base(GL_TRIANGLE_STRIP) {}
  ~CameraAfnDraw() override = default;

  // Lens B's mesh (load) and lens A's (load2). False when the table is not recognised: wrong length or
  // magic, a camera too old for the largest table, a grid smaller than 2 × 2 or larger than the
  // payload, or (older generation) a grid other than 113 × 57. Both empty the mesh first.
  bool load(const uint8_t* bytes, size_t length, int32_t cameraVersion, int32_t frameWidth, const Stitching& stitching);
  bool load2(const uint8_t* bytes, size_t length, int32_t cameraVersion, int32_t frameWidth, const Stitching& stitching);

  // Conversion type 0 … 7 chosen by length, magic, camera generation and frame width.
  static int checkTableVersion(const uint8_t* bytes, size_t length, int32_t cameraVersion, int32_t frameWidth);

  void drawElements() override { Base::drawElements(); }
  // The rows near the seam (stitchBegin up to stitchEnd).
  virtual void drawElementsForStitch();
  // The first / last two row pairs (4 × W + 4 indices).
  virtual void drawElementsNorthPole();
  virtual void drawElementsSouthPole();

  int32_t gridWidth() const { return width_; }
  int32_t gridHeight() const { return height_; }
  size_t stitchBegin() const { return stitchBegin_; }
  size_t stitchEnd() const { return stitchEnd_; }
  // Takes the other mesh's grid, vertices, indices and seam range (GL objects are made on first draw).
  void copyMesh(const CameraAfnDraw& other);

  // Sensor position → position in one lens's half of the source frame, divided by the frame height.
  static float afn2944to960(float p) { return (p / 3.0f - 6.0f) / 960.0f; }
  static float afn2944to960_2K(float p) { return (p / 2.825f - 36.1062f) / 960.0f; }
  static float afn2944to1920(float p) { return (p / 1.4125f - 72.2124f) / 1920.0f; }
  static float afn2944to960_Ibis_2K(float p) { return (p / 3.7333333f - 8.571442f) / 960.0f; }
  static float afn2944to1920_Ibis_4K(float p) { return (p * 0.5f + 48.0f) / 1920.0f; }

  // Builds one lens's mesh from a table payload.
  class VertexBuilder {
  public:
    VertexBuilder(CameraAfnDraw& draw, const uint8_t* bytes, size_t length) : draw_(draw), bytes_(bytes), length_(length) {}
    virtual ~VertexBuilder() = default;
    virtual bool load_camA() = 0;
    virtual bool load_camB() = 0;

  protected:
    // Grid size from the header; false when it is below 2 × 2 or its entries run past the payload.
    bool readHeader(uint32_t& width, uint32_t& height) const;
    // Entry (column, row) / 256.
    void entry(uint32_t width, uint32_t column, uint32_t row, float& x, float& y) const;
    // Positions of the W × H grid with the given texture coordinates, and the one strip over it.
    void buildStrip(uint32_t width, uint32_t height, float seamLimit);

    CameraAfnDraw& draw_;
    const uint8_t* bytes_;
    size_t length_;
  };

  // Types 3 … 8; lens A sits in the right half of the source frame, lens B in the left.
  class Affine2944 : public VertexBuilder {
  public:
    Affine2944(CameraAfnDraw& draw, const uint8_t* bytes, size_t length, int type, const Stitching* stitching,
               float halfFrameWidth)
        : VertexBuilder(draw, bytes, length), type_(type), stitching_(stitching), halfFrameWidth_(halfFrameWidth) {}
    bool load_camA() override { return load_cam(true); }
    bool load_camB() override { return load_cam(false); }
    bool load_cam(bool rightHalf);
    // One coordinate of the type's conversion; `member` 0 for x, 1 for y (type 8 uses its own centres).
    float convert(float p, int member) const;

  private:
    int type_;
    const Stitching* stitching_;
    float halfFrameWidth_;
  };

  // Types 1 and 2; lens A sits in the left half, lens B in the right. Lens A's table is stored a
  // quarter turn away from the seam frame and is resampled before meshing.
  class Affine1952 : public VertexBuilder {
  public:
    using VertexBuilder::VertexBuilder;
    bool load_camA() override;
    bool load_camB() override;
    virtual void afn1952toTex_A(float x, float y, float& u, float& v) const;
    virtual void afn1952toTex_B(float x, float y, float& u, float& v) const;
  };

  class Affine1952_V2 : public Affine1952 {
  public:
    using Affine1952::Affine1952;
    void afn1952toTex_A(float x, float y, float& u, float& v) const override;
  };

private:
  bool build(bool lensA, const uint8_t* bytes, size_t length, int32_t cameraVersion, int32_t frameWidth,
             const Stitching& stitching);
  void clearMesh();

  int32_t width_ = 0;
  int32_t height_ = 0;
  size_t stitchBegin_ = 0;
  size_t stitchEnd_ = 0;
};
