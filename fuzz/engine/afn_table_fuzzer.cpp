// Fuzzes the calibration-table parser and mesh builders. The input is short (a control byte, then the
// start of a table); the harness stretches it to the payload lengths the selection knows, so that every
// generation, the four-byte-prefix retry and headers of any grid size are reached.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "meta/meta_builder.h"
#include "stitcher/engine/afn_table_loader.h"
#include "stitcher/engine/camera_afn_draw.h"

namespace {

constexpr size_t kLengths[] = {CameraAfnDraw::kLength1952, CameraAfnDraw::kLength2944,
                               CameraAfnDraw::kLength2944Ibis, CameraAfnDraw::kLength1952 + 4,
                               CameraAfnDraw::kLength2944 + 4, CameraAfnDraw::kLength2944Ibis + 4};
constexpr int32_t kVersions[] = {0, MetaBuilder::CAMERA_TERN, MetaBuilder::CAMERA_LARK, MetaBuilder::CAMERA_KITE,
                                 MetaBuilder::CAMERA_IBIS, -1, 0x7FFFFFFF, MetaBuilder::CAMERA_WREN};
constexpr int32_t kWidths[] = {1920, 3840, 2048, 2049, 0, 1, -3840, 0x7FFFFFFF};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // "ILLEGAL AFFIN_VERSION." would go to standard output; keep libFuzzer's report readable.
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) ::dup2(null, STDOUT_FILENO);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t control = data[0], choice = data[1];
  const uint8_t* body = data + 2;
  const size_t bodySize = size - 2;

  // Bits 0-2: payload length (7: the body as it is); the body is repeated to fill longer lengths, so
  // entries keep varying past the fuzzer's input.
  std::vector<uint8_t> payload;
  const unsigned lengthChoice = control & 7;
  if (lengthChoice < 6) {
    payload.resize(kLengths[lengthChoice]);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = body[i % bodySize];
  } else {
    payload.assign(body, body + bodySize);
  }

  AfnTableInputs inputs;
  inputs.cameraVersion = kVersions[(choice >> 0) & 7];
  inputs.frameWidth = kWidths[(choice >> 3) & 7];
  inputs.ignoreTableMagic = (control & 0x08) != 0;
  if (control & 0x10) {
    inputs.stitching.convertVersion = 1;
    inputs.stitching.fishImgCenter = {1 + body[0], 1 + body[bodySize - 1]};
    inputs.stitching.fishMovCenter = {480, 1 + (choice >> 6)};
    inputs.stitching.samplingRate = (control & 0x20) ? 0.3225f : 1e-30f;
  }

  const int type = CameraAfnDraw::checkTableVersion(payload.data(), payload.size(), inputs.cameraVersion,
                                                    inputs.frameWidth);
  if (type < 0 || type > 7) __builtin_trap();

  CameraAfnDraw mesh;
  int32_t status = 1;
  const bool lensB = (control & 0x40) != 0;
  const bool loaded = AfnTableLoader::loadPayload(mesh, lensB, payload.data(), payload.size(), inputs, status);
  if (loaded) {
    // A built mesh is a whole strip over its grid with every index inside the vertex array.
    const size_t w = static_cast<size_t>(mesh.gridWidth()), h = static_cast<size_t>(mesh.gridHeight());
    if (w < 2 || h < 2 || mesh.vertices().size() != w * h || mesh.indices().size() != (h - 1) * (2 * w + 2) ||
        mesh.stitchBegin() > mesh.stitchEnd() || mesh.stitchEnd() > mesh.indices().size())
      __builtin_trap();
    for (uint32_t index : mesh.indices())
      if (index >= mesh.vertices().size()) __builtin_trap();
  } else if (status != 4 || !mesh.vertices().empty() || !mesh.indices().empty()) {
    __builtin_trap();
  }
  return 0;
}
