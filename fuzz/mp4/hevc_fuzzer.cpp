// Fuzzes the HEVC parameter-set reader: any bytes as an hvcC record, every unit of it through the
// reader of its type, and the bytes themselves as a sequence parameter set. Bad bytes must throw a
// text, and a parsed window must never make a picture larger than the coded one.
#include <cstdint>
#include <cstdlib>

#include "mp4/byte_array.h"
#include "mp4/hevc_parameter_sets.h"

namespace {

void checkSequenceParameterSet(const ByteArray& nal) {
  try {
    const HEVC::SequenceParameterSet sps = HEVC::parseSequenceParameterSet(nal);
    if (sps.croppedWidth() > sps.pic_width_in_luma_samples || sps.croppedHeight() > sps.pic_height_in_luma_samples)
      std::abort();
    if (sps.chroma_format_idc > 3 || sps.sps_max_sub_layers_minus1 > 6) std::abort();
  } catch (const char*) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteArray bytes(data, size);
  checkSequenceParameterSet(bytes);
  try {
    const HEVC::DecoderConfiguration config = HEVC::parseDecoderConfiguration(bytes);
    for (const HEVC::NalUnit& unit : config.units) {
      try {
        switch (unit.type) {
          case HEVC::kVideoParameterSet: HEVC::parseVideoParameterSetId(unit.bytes); break;
          case HEVC::kPictureParameterSet: HEVC::parsePictureParameterSetIds(unit.bytes); break;
          default: checkSequenceParameterSet(unit.bytes); break;
        }
      } catch (const char*) {
      }
    }
  } catch (const char*) {
  }
  return 0;
}
