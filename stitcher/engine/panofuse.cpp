/*
 * Renders dual-fisheye frames through sphere meshes, on GL or on the CPU, after reading sensor
 * data and lens tables from the movie. init comes first, then prepareOutput sizes the targets,
 * then renderFrame takes the frames one by one. Each frame's rotation is put together from tilt,
 * yaw and the optional image stabiliser; meshes_ is built from it and the two lens grids, then
 * drawn and blended along the seam. meshes_, the seam table and lastRotation_ are shared between
 * these steps, so their order matters. preprocessTexture is a separate path that reads back strips
 * of both lens views for a gap job.
 */
#include "stitcher/engine/panofuse.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "engine_shaders.h"
#include "gltk/console.h"
#include "gltk/context.h"
#include "gltk/sync.h"
#include "mp4/container.h"
#include "stitcher/engine/afn_table_loader.h"
#include "stitcher/engine/gl/frame_loader.h"
#include "stitcher/engine/cpu/mesh_raster.h"
#include "stitcher/engine/pixel_path.h"
#include "stitcher/engine/preview_endpoint.h"
#include "stitcher/engine/seam_table.h"
#include "stitcher/engine/trigonometric_table.h"
#include "stitcher/engine/yaw_matrix.h"

using GLTK::Console;
using GLTK::Matrix3x3;
using GLTK::Texture;
using GLTK::Vector2i;

namespace {

constexpr int kPreviewConnectTimeoutMs = 2000;

constexpr char kPreviewPartHeader[] = "--boundarydonotcross\r\nContent-Type: image/jpeg\r\n\r\n";
// Pins the header's length without its terminating zero: 20 characters of boundary, 2 of line end,
// 24 of content type and 4 of line ends make 50.
static_assert(sizeof(kPreviewPartHeader) - 1 == 50);

// A shader's source with `name` defined right after its version line.
std::string withDefine(const char* shader, const char* name) {
  std::string source = shader;
  // GLSL wants the version line ahead of other code, so the define goes after the first newline.
  // In a source without a newline, find returns npos, npos + 1 wraps to 0 and the define lands at
  // the very start.
  source.insert(source.find('\n') + 1, std::string("#define ") + name + " 1\n");
  return source;
}

// The colour program's source with the conversion the textures' contents need.
std::string colourShaderSource() {
  return Utility::isSupporFullRangePixelFormat() ? withDefine(EngineShaders::kColourFrag, "FULL_RANGE_YCBCR")
                                                 : std::string(EngineShaders::kColourFrag);
}

// Limits the draws made while it lives to the rows [first, end) of the bound target.
class RowScissor {
public:
  // An end at or before first gives a height of 0, which draws nothing; a negative height would be
  // a GL error and leave the earlier scissor box in force.
  RowScissor(int width, int first, int end) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, first, width, std::max(0, end - first));
  }
  // Switches the test off instead of restoring the earlier state, so two of these must not be
  // nested.
  ~RowScissor() { glDisable(GL_SCISSOR_TEST); }
  RowScissor(const RowScissor&) = delete;
  RowScissor& operator=(const RowScissor&) = delete;
};

Texture rgbaTexture(GLenum unit, Vector2i size, GLint wrapS) {
  return Texture(unit, size, nullptr, GL_RGBA, GL_UNSIGNED_BYTE, GL_LINEAR, wrapS, GL_CLAMP_TO_EDGE);
}

void bindSphereAttributes(GLTK::Program::AttributeBinder& binder) { SphereMeshDraw::bindAttributes(binder.program()); }

}  // namespace

Panofuse::ImageStabilizer::ImageStabilizer(unsigned frameWidth)
    : stabilisation(static_cast<float>(frameWidth) / static_cast<float>(kWidth)) {
  images[0] = cv::Mat::zeros(kHeight, kWidth, CV_8UC1);
  images[1] = cv::Mat::zeros(kHeight, kWidth, CV_8UC1);
}

// Returns early when stabilisation is off, leaving the pictures and the reduced texture as they
// were. The texture is null on a CPU run without GL.
void Panofuse::ImageStabilizer::init(const PanofuseInputs& inputs, Texture* reduced) {
  enabled = inputs.stabilization.image == 1;
  if (!enabled) return;
  if (reduced != nullptr) reduced->load({kWidth, kHeight}, nullptr, GL_RED, GL_RED, GL_UNSIGNED_BYTE);
  // Sorts the rate into two classes: 29.97 counts as 30, while 24 and 15 both count as 15.
  frameRateClass = inputs.frameRate > 29.0f ? 30 : 15;
  gain = inputs.stabilization.imageGain;
  images[0].setTo(0);
  images[1].setTo(0);
}

// Needs a current GL context, since the member initialisers already create textures. Most start at
// 1 × 1 and get their real size later, from prepareOutput, init or preprocessTexture.
Panofuse::Gl::Gl(unsigned width)
    : source(rgbaTexture(GL_TEXTURE0, {1, 1}, GL_CLAMP_TO_EDGE)),
      sourceUV(rgbaTexture(GL_TEXTURE1, {1, 1}, GL_CLAMP_TO_EDGE)),
      viewA(rgbaTexture(GL_TEXTURE0, {1, 1}, GL_REPEAT)),
      viewB(rgbaTexture(GL_TEXTURE1, {1, 1}, GL_REPEAT)),
      reduced(GL_TEXTURE0, {static_cast<int32_t>(width / 4), static_cast<int32_t>(width / 8)}, nullptr, GL_RED,
              GL_UNSIGNED_BYTE, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE),
      output(rgbaTexture(GL_TEXTURE0, {1, 1}, GL_CLAMP_TO_EDGE)),
      outputUV(rgbaTexture(GL_TEXTURE1, {1, 1}, GL_CLAMP_TO_EDGE)),
      trigonometric(GL_TEXTURE3, {1, 1}, nullptr, GL_RED, GL_UNSIGNED_BYTE, GL_LINEAR, GL_REPEAT, GL_CLAMP_TO_EDGE),
      // Sized when a preview endpoint asks for pictures: a frame-sized picture nobody reads would cost
      // tens of megabytes at 3840.
      previewTexture(GL_TEXTURE0, {1, 1}, nullptr, GL_RGB, GL_UNSIGNED_BYTE, GL_LINEAR, GL_CLAMP_TO_EDGE,
                     GL_CLAMP_TO_EDGE) {
  glDisable(GL_DEPTH_TEST);
  frameBuffer.bind();
  // The frame buffer needs an attachment before its status can be checked, so the 1 × 1 output
  // serves for that.
  output.attach();
  glViewport(0, 0, output.size().x, output.size().y);
  GLTK::FrameBuffer::checkFrameStatus(L"Panofuse::Panofuse");
  buildPrograms();

  // Empties GL's error queue, so that the glGetError after the table upload speaks of that upload
  // and not of an earlier call.
  while (glGetError() != GL_NO_ERROR) {
  }
  const auto table = makeTrigonometricTable();
  trigonometric.load({kTrigonometricTableSize, 1}, table.data(), GL_R32F, GL_RED, GL_FLOAT);
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    Console::out(L"Load texture(GL_R32F) failed - 0x%04x\n", error);
    // Without the float texture the object is of no use: useGl sees this flag, discards the object
    // and reports missing graphics.
    usable = false;
  }
}

void Panofuse::Gl::buildPrograms() {
  const auto attributes = [](GLTK::Program::AttributeBinder& b) { GLTK::Program::bindStandardAttributes(b); };
  simple.loadShaders(EngineShaders::kVertexVert, EngineShaders::kSimpleFrag, attributes,
                     GLTK::Program::uniforms({"texture"}));
  lens.loadShaders(EngineShaders::kSphereVert, EngineShaders::kLensFrag, bindSphereAttributes,
                   GLTK::Program::uniforms({"texture"}));
  // The same lens shader is compiled twice, and drawLenses uses the plain one for opaque cells and
  // the BLENDED one for the seam band.
  const std::string blended = withDefine(EngineShaders::kLensFrag, "BLENDED");
  lensBlended.loadShaders(EngineShaders::kSphereVert, blended.c_str(), bindSphereAttributes,
                          GLTK::Program::uniforms({"texture"}));
  const std::string colourSource = colourShaderSource();
  colour.loadShaders(EngineShaders::kVertexVert, colourSource.c_str(), attributes,
                     GLTK::Program::uniforms({"texture", "textureUV"}));
  tilt.loadShaders(EngineShaders::kVertexVert, EngineShaders::kEquiTiltFrag, attributes,
                   GLTK::Program::uniforms({"texture", "tilt"}));
}

Panofuse::Panofuse(unsigned width) : imageStabilizer_(width), width_(width) { status_ = kExitFailed; }

Panofuse::~Panofuse() {
  // The preview connection first; GL objects go with the members.
  preview_.close();
}

// Creates the GL objects on first need and returns at once on later calls. gl_ is set after the
// usable check, so a non-null gl_ means a working set; on failure it stays null and status_ says
// why.
bool Panofuse::useGl() {
  if (gl_ != nullptr) return true;
  // The driver makes the context current for every run that draws on GL.
  if (!GLTKContext::anyCurrent()) {
    Console::out(L"no OpenGL context.\n");
    status_ = kExitNoGraphics;
    return false;
  }
  auto gl = std::make_unique<Gl>(width_);
  if (!gl->usable) {
    status_ = kExitNoGraphics;
    return false;
  }
  gl_ = std::move(gl);
  return true;
}

// Targets share one frame buffer, so attaching a texture replaces the previous target. What is
// drawn or read afterwards refers to this texture until the next call.
void Panofuse::bindTarget(Texture& target, const wchar_t* label) {
  gl_->frameBuffer.bind();
  target.attach();
  glViewport(0, 0, target.size().x, target.size().y);
  GLTK::FrameBuffer::checkFrameStatus(label);
}

void Panofuse::readRed(int width, int firstRow, int rows, uint8_t* pixels) {
  if (width <= 0 || rows <= 0 || pixels == nullptr) return;
  // GL pads rows to 4 bytes by default, so a width of 958 would be written as 960 bytes a row and
  // overrun a tightly packed buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, firstRow, width, rows, GL_RED, GL_UNSIGNED_BYTE, pixels);
}

void Panofuse::progress(int frame, double time, double duration) {
  Console::progress(L"processing frame %4d %0.2f/%0.2f\r", frame, time, duration);
}

bool Panofuse::attachMetaSource(const PanofuseInputs& inputs, MP4::Container& container) {
  const std::wstring& path = inputs.metaSource.empty() ? inputs.source : inputs.metaSource;
  if (!inputs.metaSource.empty()) Console::out(L"reading metadata from %ls\n", inputs.metaSource.c_str());
  return container.attach(path);
}

// Loads what stays fixed for a run. Missing tilt data is reported and ignored, a missing lens
// table ends the run, and a preview that cannot connect does not.
bool Panofuse::init(const PanofuseInputs& inputs) {
  status_ = kExitFailed;
  equirectangular_ = false;
  MP4::Container container;
  if (!attachMetaSource(inputs, container)) return false;

  if (inputs.makerNote.type != ExifParser::PROJECTION_DUAL_FISHEYE) {
    Console::out(L"Not DualFish Movie(%ls).\n", inputs.source.c_str());
    status_ = kExitNotDualFisheye;
    return false;
  }

  bool tiltLoaded;
  if (CameraModel::isNewerGeneration(inputs.cameraVersion)) {
    const int rateClass = inputs.frameRate > 29.0f ? 30 : 15;
    const bool sensors = sensor_.loadM29(container, rateClass);
    // Comes after loadM29 because it takes the sensor's reverse flag. Both loads run even if the
    // first fails, so yaw can still be used without tilt.
    const bool yaw = yaw_.init(container, static_cast<VideoStabilizationMode::MODE>(inputs.stabilization.yaw),
                               rateClass, sensor_.reverse());
    tiltLoaded = sensors && yaw;
  } else {
    tiltLoaded = loadTiltStream(container, inputs.accelerometerFilter);
  }
  if (!tiltLoaded) Console::out(L"loadTiltStream(%ls) failed, but ignored.\n", inputs.source.c_str());

  tiltSmoothing_ = inputs.tiltSmoothing;
  tiltFrame_ = inputs.tiltFrame;
  thumbInterval_ = inputs.thumbInterval;

  if (!loadAfnTable(container, false, inputs)) {
    Console::out(L"loadAfnTable[A](%ls) failed.\n", inputs.source.c_str());
    return false;
  }
  if (!loadAfnTable(container, true, inputs)) {
    Console::out(L"loadAfnTable[B](%ls) failed.\n", inputs.source.c_str());
    return false;
  }
  // buildMeshes samples these grids, so they have to be rebuilt whenever the lens tables are
  // loaded.
  gridA_ = LensGrid(lensA_);
  gridB_ = LensGrid(lensB_);

  const auto endpoint = parsePreviewEndpoint(inputs.thumb);
  // The CPU renderer draws without GL; only its preview needs it.
  if ((!inputs.cpuRenderer || endpoint) && !useGl()) return false;
  if (endpoint) {
    gl_->previewTexture.load({endpoint->width, endpoint->height}, nullptr, GL_RGB, GL_RGB, GL_UNSIGNED_BYTE);
    Console::out(L"connecting %d.%d.%d.%d:%d, %dx%d ...\n", endpoint->a, endpoint->b, endpoint->c, endpoint->d,
                 endpoint->port, endpoint->width, endpoint->height);
    // A viewer that is there answers at once; an address that does not answer would hold the whole
    // run for the system's connect time-out.
    if (!preview_.connect(endpoint->address(), static_cast<uint16_t>(endpoint->port), kPreviewConnectTimeoutMs)) {
      Console::out(L"connect failed - %d.\n", errno);
      Console::out(L"no preview: the endpoint did not accept the connection; stitching goes on without it.\n");
    }
  }
  // The reduced texture is passed just when GL is in use; a CPU run draws the stabiliser's
  // pictures straight into memory.
  imageStabilizer_.init(inputs, gl_ != nullptr ? &gl_->reduced : nullptr);
  raster_.reset();
  if (inputs.cpuRenderer) raster_ = std::make_unique<MeshRaster>(std::max(1, inputs.renderThreads));
  return true;
}

bool Panofuse::loadTiltStream(const MP4::Container& container, bool accelerometerFilter) {
  const MP4::BOX* box = container.findFirst("moov.udta.RDT5");
  if (box == nullptr) return false;
  if (box->size() <= 55) {
    Console::out(L"RDT5: Not enough length. except less than %u, but %u.\n", 56u, static_cast<unsigned>(box->size()));
    return false;
  }
  return sensor_.load(container, accelerometerFilter);
}

bool Panofuse::loadAfnTable(const MP4::Container& container, bool lensB, const PanofuseInputs& inputs) {
  AfnTableInputs table;
  table.cameraVersion = inputs.cameraVersion;
  table.frameWidth = inputs.frameWidth;
  table.ignoreTableMagic = inputs.ignoreTableMagic;
  table.stitching = inputs.makerNote.stitching;
  // The loader reports through an integer, so the current status goes in and comes back out; if
  // the loader leaves it alone, status_ keeps its value.
  int32_t status = status_;
  const bool loaded = AfnTableLoader::loadAfnTable(container, lensB, table, lensB ? lensB_ : lensA_, status);
  status_ = static_cast<ExitStatus>(status);
  return loaded;
}

// Chooses the renderer for the run and sizes its targets, so it has to come after init, which
// creates raster_.
void Panofuse::prepareOutput(int width, int height, bool biPlanar) {
  biPlanarOutput_ = biPlanar;
  // The CPU renderer draws the bi-planar planes only; a BGRA run stays on GL.
  if (!biPlanar) raster_.reset();
  // The CPU renderer's frames need no GL object; its preview does.
  if (raster_ != nullptr && !equirectangular_ && gl_ == nullptr) return;
  // On failure gl_ stays null, and renderFrame then returns false for the GL path.
  if (!useGl()) return;
  // The frame loader's size is the source's: a 2:1 frame as wide as the decoded picture.
  gl_->loader = std::make_unique<FrameLoader>(
      GLTK::Vector2i{static_cast<int32_t>(width_), static_cast<int32_t>(width_ / 2)}, biPlanar);
  if (biPlanar) {
    gl_->output.load({width, height}, nullptr, GL_R8, GL_RED, GL_UNSIGNED_BYTE);
    // Chroma has half the size, rounded up so that an odd last column or row still has a sample: a
    // width of 1921 gives 961.
    gl_->outputUV.load({(width + 1) / 2, (height + 1) / 2}, nullptr, GL_RG8, GL_RG, GL_UNSIGNED_BYTE);
  } else {
    gl_->output.load({width, height}, nullptr, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE);
  }
}

// Overwrites meshes_ on each call, so a mesh has to be drawn before the next one is built. The
// upload needs gl_; the CPU renderer passes false and reads meshes_ directly.
void Panofuse::buildMeshes(const Matrix3x3& m, int width, bool upload) {
  SphereMeshInputs inputs;
  inputs.columns = sphereMeshColumns(width);
  // Half as many rows as columns, as the sphere spans 360° by 180°, rounded up and at least one.
  inputs.rows = std::max(1, (inputs.columns + 1) / 2);
  inputs.rotation = m;
  // Points at the table that frameRotation filled for this frame; null leaves the seam unwarped.
  inputs.seam = seamWarp_ ? &seamTable_ : nullptr;
  inputs.lensA = &gridA_;
  inputs.lensB = &gridB_;
  buildSphereMeshes(inputs, meshes_);
  if (!upload) return;
  gl_->drawA.upload(meshes_.lensA);
  gl_->drawB.upload(meshes_.lensB);
}

// Draws the meshes uploaded last, in a fixed order: both lenses' opaque cells first, then lens B's
// band over them. The band mixes with what is already in the target, so lens A must be there
// before it.
void Panofuse::drawLenses(Texture& target, const Texture& source, const wchar_t* label) {
  bindTarget(target, label);
  gl_->lens.use();
  gl_->lens.uniform("texture", source);
  glDisable(GL_BLEND);
  gl_->drawA.drawOpaque();
  gl_->drawB.drawOpaque();
  gl_->lensBlended.use();
  gl_->lensBlended.uniform("texture", source);
  glEnable(GL_BLEND);
  // The colour is mixed by lens B's weight; a destination alpha stays as lens A left it.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
  // With a weight of 0.25, a lens B value of 200 over a lens A value of 100 gives 0.25 × 200 +
  // 0.75 × 100 = 125.
  gl_->drawB.drawBlended();
  glDisable(GL_BLEND);
}

bool Panofuse::renderFrame(int frame, double time, double duration, const PixelBuffer& source,
                           const GapProcessorAsync::GAP* gap, PixelBuffer& destination) {
  // The CPU renderer draws the dual-fisheye meshes; a re-projected equirectangular source stays on GL.
  if (raster_ != nullptr && !equirectangular_) return renderOnCpu(frame, time, duration, source, gap, destination);
  // False when prepareOutput has not made a loader, or when the source's planes cannot be loaded.
  if (gl_ == nullptr || gl_->loader == nullptr || !gl_->loader->loadPlanes(source, gl_->source, gl_->sourceUV)) return false;
  if (equirectangular_) {
    processTexture_equi2equi(frame, time, duration);
  } else {
    processTexture(frame, time, duration, gap);
  }
  if (!gl_->loader->storePlanes(destination, gl_->output, gl_->outputUV)) return false;
  saveFrame(frame, thumbInterval_);
  return true;
}

namespace {

RasterPlane planeOf(const FramePlanes& frame, int index) {
  const bool chroma = index == 1;
  return {frame.plane[index], chroma ? (frame.width + 1) / 2 : frame.width,
          chroma ? (frame.height + 1) / 2 : frame.height, frame.stride[index], chroma ? 2 : 1};
}

}  // namespace

// Draws both planes from one mesh without touching GL, unless a preview picture is due. Source and
// destination must both be bi-planar. A preview that cannot be loaded does not fail the frame.
bool Panofuse::renderOnCpu(int frame, double time, double duration, const PixelBuffer& source,
                           const GapProcessorAsync::GAP* gap, PixelBuffer& destination) {
  const FramePlanes in = FramePlanes::of(source), out = FramePlanes::of(destination);
  if (!in.isValid() || !out.isValid() || in.layout != FramePlanes::Layout::BiPlanar ||
      out.layout != FramePlanes::Layout::BiPlanar) {
    return false;
  }
  progress(frame, time, duration);
  Matrix3x3 m = frameRotation(frame, gap);
  const RasterPlane sourceLuma = planeOf(in, 0), sourceChroma = planeOf(in, 1);
  // Has to run before the frame's own buildMeshes, because it fills meshes_ with a small mesh for
  // its reduced picture and then changes m.
  if (imageStabilizer_.enabled) execImageStabilizer(frame, m, &sourceLuma);
  keepFiniteRotation(frame, m);
  // One mapping for both planes: the meshes are in output-relative coordinates, and the luma plane's
  // (the finer) serves the chroma plane as well.
  buildMeshes(m, out.width, false);
  if (!raster_->draw(meshes_, sourceLuma, planeOf(out, 0))) return false;
  if (!raster_->draw(meshes_, sourceChroma, planeOf(out, 1))) return false;
  lastRotation_ = m;
  // The preview is drawn on GL from the finished planes, only when one is due.
  if (previewDue(frame, thumbInterval_) && gl_ != nullptr && gl_->loader != nullptr && gl_->loader->loadPlanes(out, gl_->output, gl_->outputUV)) {
    saveFrame(frame, thumbInterval_);
  }
  return true;
}

// Besides returning tilt times yaw, it sets seamWarp_ and seamTable_, which buildMeshes reads. It
// therefore comes before any mesh of the frame, the stabiliser's included.
Matrix3x3 Panofuse::frameRotation(int frame, const GapProcessorAsync::GAP* gap) {
  Matrix3x3 m;
  sensor_.acquire_tiltMatrix(frame, tiltFrame_, tiltSmoothing_, m);
  m = m * yawMatrix(yaw_.acquire_yaw(frame));

  // Set afresh for each frame, so a frame without a gap does not pick up the table of an earlier
  // one.
  seamWarp_ = gap != nullptr && gap->size.x > 0;
  if (seamWarp_) {
    float gx[kSeamBlocks], gy[kSeamBlocks];
    for (int k = 0; k < kSeamBlocks; ++k) {
      gx[k] = static_cast<float>(gap->x[k]);
      gy[k] = static_cast<float>(gap->y[k]);
    }
    seamTable_ = makeSeamTable(static_cast<float>(gap->size.x), gx, gy);
  }
  // Checked here because the stabiliser draws with this matrix, and again by the callers because
  // the stabiliser's correction may bring in a new bad value.
  keepFiniteRotation(frame, m);
  return m;
}

// The GL counterpart of renderOnCpu. Luma is drawn before the chroma mesh is built, since that
// build replaces the uploaded luma mesh.
void Panofuse::processTexture(int frame, double time, double duration, const GapProcessorAsync::GAP* gap) {
  progress(frame, time, duration);
  Matrix3x3 m = frameRotation(frame, gap);
  if (imageStabilizer_.enabled) execImageStabilizer(frame, m);
  keepFiniteRotation(frame, m);

  // Each plane gets a mesh as fine as its own size needs.
  buildMeshes(m, gl_->output.size().x);
  drawLenses(gl_->output, gl_->source, L"Panofuse::processTexture lenses");
  if (biPlanarOutput_) {
    buildMeshes(m, gl_->outputUV.size().x);
    drawLenses(gl_->outputUV, gl_->sourceUV, L"Panofuse::processTexture chroma");
  }
  // Stored after the finite check, so keepFiniteRotation has a usable matrix to fall back on in a
  // later frame.
  lastRotation_ = m;
}

void Panofuse::keepFiniteRotation(int frame, Matrix3x3& m) {
  if (rotationIsFinite(m)) return;
  // A sensor sample or a stabiliser gain that is not a number: one frame's turn is lost, not the run.
  if (!nonFiniteRotationReported_) {
    Console::out(L"frame %d: the rotation is not a number; the previous frame's is kept.\n", frame);
    nonFiniteRotationReported_ = true;
  }
  // Replaces the whole matrix, not just the bad elements, since a mix of two rotations would no
  // longer be a rotation.
  m = lastRotation_;
}

// Draws the frame small with the rotation so far, estimates the motion against the previous
// frame's picture and multiplies the smoothed correction on to tilt. The caller's matrix is
// changed in place.
void Panofuse::execImageStabilizer(int frame, Matrix3x3& tilt, const RasterPlane* luma) {
  // Two pictures alternate by the frame's parity: frame 5 writes images[1] and compares it with
  // images[0], left by frame 4. Frames must therefore come one after another.
  cv::Mat& current = imageStabilizer_.images[frame % 2];
  if (luma != nullptr && raster_ != nullptr && !equirectangular_) {
    buildMeshes(tilt, ImageStabilizer::kWidth, false);
    // Writes straight into the picture's memory, with the matrix's own row step as the stride, so
    // nothing is read back.
    raster_->draw(meshes_, *luma,
                  {current.data, ImageStabilizer::kWidth, ImageStabilizer::kHeight, current.step[0], 1});
  } else {
    if (equirectangular_) {
      drawTilted(gl_->reduced, gl_->source, tilt, L"Panofuse::execImageStabilizer tilt");
    } else {
      buildMeshes(tilt, ImageStabilizer::kWidth);
      drawLenses(gl_->reduced, gl_->source, L"Panofuse::execImageStabilizer tilt");
    }
    // Reads from the reduced texture, which the draw above has left bound as the target.
    readRed(ImageStabilizer::kWidth, 0, ImageStabilizer::kHeight, current.data);
  }
  // Frame 0 has no predecessor; its picture is kept for frame 1 and its rotation stays unchanged.
  if (frame == 0) return;

  const cv::Mat& previous = imageStabilizer_.images[(frame + 1) % 2];
  // The order is fixed: the motion is estimated first, then smoothed, and the correction is taken
  // from the smoothed result.
  imageStabilizer_.stabilisation.MotionEstimation(previous, current);
  imageStabilizer_.stabilisation.motionSmoothing(imageStabilizer_.frameRateClass);
  Matrix3x3 correction;
  imageStabilizer_.stabilisation.stabilizeMatrix(imageStabilizer_.gain, correction);
  tilt = tilt * correction;
}

bool Panofuse::previewDue(int frame, int interval) const {
  // An interval below 1 would divide by zero: every frame is then due.
  return preview_.isOpen() && (interval <= 1 || frame % interval == 0);
}

// Converts the finished output into the preview texture and sends it as one part of a multipart
// stream, the header first and the JPEG after it. The output textures must already hold the frame.
void Panofuse::saveFrame(int frame, int interval) {
  // Asked again here because the GL path calls this for each frame, due or not.
  if (!previewDue(frame, interval)) return;

  bindTarget(gl_->previewTexture, L"Panofuse::saveFrame");
  gl_->colour.use();
  gl_->colour.uniform("texture", gl_->output);
  if (biPlanarOutput_) gl_->colour.uniform("textureUV", gl_->outputUV);
  gl_->panel.drawElements();
  GLTK::Sync fence;
  // Waits until the GPU has finished the picture before anything is sent.
  fence.wait();

  const long written = preview_.write(kPreviewPartHeader, sizeof(kPreviewPartHeader) - 1);
  // A short write leaves the stream broken in mid-part, so the connection is closed. previewDue is
  // then false for later frames and rendering goes on without a preview. A short write sets no
  // errno, hence EPIPE in the message.
  if (written != static_cast<long>(sizeof(kPreviewPartHeader) - 1)) {
    Console::out(L"thumb: socket write failed(%d).\n", written < 0 ? errno : EPIPE);
    preview_.close();
    return;
  }
  gl_->previewTexture.saveToSocket(preview_, 0.8f);
}

// Takes the lens meshes from another instance, so this one can run preprocessTexture without
// loading the tables itself.
void Panofuse::attach(const Panofuse& main) {
  lensA_.copyMesh(main.lensA_);
  lensB_.copyMesh(main.lensB_);
}

// Renders each lens into its own view, reads back the middle rows, then does the same with a
// reduced copy. Lens A fills the job's template buffers and lens B its search buffers. The GL
// objects and the source texture must be ready beforehand.
void Panofuse::preprocessTexture(int frame, double time, double duration, GapProcessorAsync::FrameInfo& job) {
  progress(frame, time, duration);
  const Vector2i viewSize{static_cast<int32_t>(width_), static_cast<int32_t>(width_ / 2)};
  for (Texture* view : {&gl_->viewA, &gl_->viewB}) {
    // The views are allocated again just when the size differs, so later jobs reuse them.
    if (view->size().x != viewSize.x || view->size().y != viewSize.y) {
      view->load(viewSize, nullptr, GL_R8, GL_RED, GL_UNSIGNED_BYTE);
    }
  }
  const int viewHeight = gl_->viewA.size().y;
  const int width = std::min(job.width, gl_->viewA.size().x);
  const int smallWidth = std::min(job.smallWidth, gl_->reduced.size().x);
  const int smallHeight = gl_->reduced.size().y;
  // Only the rows read back are drawn: the middle rows of each view, and of the reduced copy, whose
  // linear filter samples the view rows four times its own (one more each side for rounding).
  const int scale = viewHeight / std::max(smallHeight, 1);
  const auto drawView = [&](Texture& view, CameraAfnDraw& lens, int rows, int smallRows, const wchar_t* label) {
    const int first = (viewHeight - rows) / 2;
    const int smallFirst = (smallHeight - smallRows) / 2;
    bindTarget(view, label);
    // Covers both the rows read back and those the reduced copy samples. With a view 1920 high, a
    // reduced copy of 480 (scale 4), 200 rows and 100 small rows, first is 860 and smallFirst 190,
    // so rows 759 to 1160 are drawn.
    const RowScissor scissor(view.size().x, std::min(first, smallFirst * scale - 1),
                             std::max(first + rows, (smallFirst + smallRows) * scale + 1));
    gl_->simple.use();
    gl_->simple.uniform("texture", gl_->source);
    lens.drawElementsForStitch();
  };
  const auto drawReduced = [&](Texture& view, int smallRows, const wchar_t* label) {
    const int smallFirst = (smallHeight - smallRows) / 2;
    bindTarget(gl_->reduced, label);
    const RowScissor scissor(gl_->reduced.size().x, smallFirst, smallFirst + smallRows);
    gl_->simple.use();
    gl_->simple.uniform("texture", view);
    gl_->panel.drawElements();
  };

  drawView(gl_->viewA, lensA_, job.templateHeight, job.smallTemplateHeight, L"Panofuse::processTexture afnA");
  // Must follow drawView directly: the view is still the bound target here, and drawReduced binds
  // another.
  readRed(width, (viewHeight - job.templateHeight) / 2, job.templateHeight, job.templatePixels);
  drawReduced(gl_->viewA, job.smallTemplateHeight, L"Panofuse::processTexture afnA of 2");
  readRed(smallWidth, (smallHeight - job.smallTemplateHeight) / 2, job.smallTemplateHeight, job.smallTemplatePixels);

  // Lens B uses the reduced texture again, so lens A's reduced rows have to be read back before
  // this point.
  drawView(gl_->viewB, lensB_, job.searchHeight, job.smallSearchHeight, L"Panofuse::processTexture afnB");
  readRed(width, (viewHeight - job.searchHeight) / 2, job.searchHeight, job.searchPixels);
  drawReduced(gl_->viewB, job.smallSearchHeight, L"Panofuse::processTexture afnB of 2");
  readRed(smallWidth, (smallHeight - job.smallSearchHeight) / 2, job.smallSearchHeight, job.smallSearchPixels);
}
