// The first picture told from the box tree, the parameter sets and the first sample's NAL units, for
// the stream formats the platform decoder (FFmpeg's h264 and hevc) surely decodes. Loading the decoder
// and letting it decode a 4K picture costs a movie report several times what the report does besides;
// here only the sample table, the parameter sets and a few bytes of the first sample are read. Anything
// unusual (another codec, in-band parameter sets that differ, a first picture that is not a random
// access point, cropping the decoder would ignore) is left to the decoder.
#include <algorithm>
#include <climits>
#include <cstring>
#include <numeric>
#include <optional>
#include <set>
#include <vector>

#include "gltk/file_io.h"
#include "mp4/avcc_record.h"
#include "mp4/bin_file.h"
#include "mp4/box_payload.h"
#include "mp4/container.h"
#include "mp4/first_sample.h"
#include "mp4/hevc_parameter_sets.h"
#include "mp4/movie_boxes.h"
#include "mp4/sample_boxes.h"
#include "mp4/sequence_parameter_set.h"
#include "probe/first_picture.h"

namespace FirstPicture {

namespace {

// A sample entry with its extension boxes is a few hundred bytes; a larger claim is not believed.
constexpr uint64_t kMaxSampleEntry = uint64_t{1} << 20;
constexpr uint64_t kMaxDataInformation = uint64_t{64} << 10;
// A first picture split into more NAL units than this is left to the decoder.
constexpr int kMaxNalUnits = 4096;
// Enough of a slice NAL unit for the first fields of its header.
constexpr uint64_t kSliceHeaderBytes = 32;
// The decoder refuses pictures whose (width + 128) × (height + 128) reaches INT_MAX / 8.
constexpr uint64_t kMaxPictureArea = INT_MAX / 8;

// Positioned reads that never go past the file's end.
class SampleReader {
public:
  explicit SampleReader(const std::wstring& path) : file_(path, 'r'), length_(file_.length()) {}
  bool isOpen() const { return file_.isOpen(); }
  GLTK::FileIO& file() { return file_; }
  uint64_t length() const { return length_; }
  bool read(uint64_t at, uint64_t count, ByteArray& out) {
    if (at > length_ || count > length_ - at) return false;
    out.resize(count);
    return count == 0 || (file_.seek_set(at) && file_.read(out.data(), count) == static_cast<int64_t>(count));
  }
  bool readPayload(const MP4::BOX& box, uint64_t cap, ByteArray& out) {
    const MP4::PayloadSpan span = MP4::payloadSpan(box, length_);
    if (!span.whole() || span.claimed > cap) return false;
    return read(span.start, span.claimed, out);
  }

private:
  GLTK::FileIO file_;
  uint64_t length_;
};

// The payload of the first box of `type` in a run of boxes.
std::optional<ByteArray> childPayload(const ByteArray& run, uint64_t from, const MP4::FourCC& type) {
  uint64_t at = from;
  while (at < run.size() && run.size() - at >= 8) {
    uint64_t size = MP4::be32(run.data() + at);
    uint64_t header = 8;
    if (size == 1) {
      if (run.size() - at < 16) return std::nullopt;
      size = MP4::be64(run.data() + at + 8);
      header = 16;
    } else if (size == 0) {
      size = run.size() - at;
    }
    if (size < header || size > run.size() - at) return std::nullopt;
    if (std::memcmp(run.data() + at + 4, type.data(), 4) == 0)
      return ByteArray(run.data() + at + header, size - header);
    at += size;
  }
  return std::nullopt;
}

std::optional<MP4::FourCC> handlerOf(SampleReader& reader, const MP4::NestedBox& trak) {
  const MP4::BOX* hdlr = trak.findFirst("mdia.hdlr");
  ByteArray payload;
  // version and flags, pre_defined, then the handler type
  if (hdlr == nullptr || !reader.readPayload(*hdlr, kMaxSampleEntry, payload) || payload.size() < 12)
    return std::nullopt;
  return MP4::FourCC{payload[8], payload[9], payload[10], payload[11]};
}

// Samples elsewhere than in this file (an alias data reference) are not ours to look at.
bool samplesInThisFile(SampleReader& reader, const MP4::NestedBox& trak) {
  const MP4::BOX* dinf = trak.findFirst("mdia.minf.dinf");
  if (dinf == nullptr) return true;
  ByteArray payload;
  if (!reader.readPayload(*dinf, kMaxDataInformation, payload)) return false;
  const std::optional<ByteArray> dref = childPayload(payload, 0, MP4::fourcc("dref"));
  if (!dref || dref->size() < 8) return false;
  const uint32_t entries = MP4::be32(dref->data() + 4);
  uint64_t at = 8;
  for (uint32_t i = 0; i < entries; ++i) {
    if (dref->size() - at < 12) return false;
    const uint64_t size = MP4::be32(dref->data() + at);
    if (size < 12 || size > dref->size() - at || std::memcmp(dref->data() + at + 4, "url ", 4) != 0) return false;
    at += size;
  }
  return entries >= 1;
}

// The rate the decoder's demuxer reports: samples × time scale / sum of sample durations, as a fraction
// reduced to fit 32-bit terms.
std::optional<float> nominalFrameRate(const MP4::MDHD& mdhd, const MP4::STTS& stts) {
  if (stts.entries().empty() || stts.entries().size() != stts.entryCount()) return std::nullopt;
  uint64_t count = 0;
  uint64_t duration = 0;
  for (const MP4::STTS::SttsEntry& entry : stts.entries()) {
    if (entry.sampleDelta > INT32_MAX) return std::nullopt;
    count += entry.sampleCount;
    duration += uint64_t{entry.sampleDelta} * entry.sampleCount;
    if (count > INT_MAX || duration > (uint64_t{1} << 62)) return std::nullopt;
  }
  const uint64_t timeScale = mdhd.timeScale();
  if (count == 0 || duration == 0 || timeScale == 0 || timeScale > INT_MAX) return std::nullopt;
  uint64_t num = timeScale * count;
  uint64_t den = duration;
  const uint64_t divisor = std::gcd(num, den);
  num /= divisor;
  den /= divisor;
  if (num > INT_MAX || den > INT_MAX) return std::nullopt;
  return static_cast<float>(static_cast<double>(num) / static_cast<double>(den));
}

bool sizeDecodable(uint64_t width, uint64_t height) {
  return width >= 1 && height >= 1 && (width + 128) * (height + 128) < kMaxPictureArea;
}

bool bitDepthDecodable(uint32_t lumaMinus8, uint32_t chromaMinus8) {
  return lumaMinus8 == chromaMinus8 && lumaMinus8 <= 2;
}

// What the first sample must agree with.
struct StreamFormat {
  bool hevc = false;
  uint32_t lengthSize = 4;
  std::vector<ByteArray> parameterSets;  // as the configuration record stores them
  std::set<uint32_t> pictureParameterSetIds;
  int32_t width = 0;
  int32_t height = 0;
};

std::optional<StreamFormat> h264Format(const ByteArray& record) {
  StreamFormat format;
  try {
    GolombBitStream stream;
    stream.attach(record);
    ::AVCC avcc;
    avcc.parse(stream);
    if (avcc.configurationVersion != 1 || avcc.sequenceParameterSets.sets.size() != 1 ||
        avcc.pictureParameterSets.sets.empty())
      return std::nullopt;
    format.lengthSize = avcc.lengthSizeMinusOne.value + 1;
    if (format.lengthSize == 3) return std::nullopt;

    const ByteArray& spsBytes = avcc.sequenceParameterSets.sets.front().bytes;
    SPS sps;
    sps.parseStored(spsBytes);
    if (sps.forbidden_zero_bit != 0 || sps.nal_unit_type != 7) return std::nullopt;
    switch (sps.profile_idc.value) {
      case 66: case 77: case 100: case 110: case 122: case 244: break;
      default: return std::nullopt;
    }
    const bool high = SPS::hasHighProfileSpec(sps.profile_idc.value);
    const uint64_t chroma = high ? sps.high_profile.chroma_format_idc.value : 1;
    if (chroma < 1 || chroma > 3 || (high && sps.high_profile.separate_colour_plane_flag != 0)) return std::nullopt;
    if (high && !bitDepthDecodable(sps.high_profile.bit_depth_luma_minus8.value,
                                   sps.high_profile.bit_depth_chroma_minus8.value))
      return std::nullopt;
    // Field coding makes the first picture a field pair; the decoder's answer is wanted there.
    if (sps.frame_mbs_only_flag != 1) return std::nullopt;
    const uint64_t codedWidth = (uint64_t{sps.pic_width_in_mbs_minus1.value} + 1) * 16;
    const uint64_t codedHeight = (uint64_t{sps.pic_height_in_map_units_minus1.value} + 1) * 16;
    uint64_t width = codedWidth;
    uint64_t height = codedHeight;
    if (sps.frame_cropping_flag != 0) {
      const uint64_t unitX = chroma == 3 ? 1 : 2;
      const uint64_t unitY = chroma == 1 ? 2 : 1;
      // The decoder shifts or ignores left and top crops and crops that leave nothing: its own answer.
      if (sps.frame_crop_left_offset.value != 0 || sps.frame_crop_top_offset.value != 0) return std::nullopt;
      const uint64_t cropX = uint64_t{sps.frame_crop_right_offset.value} * unitX;
      const uint64_t cropY = uint64_t{sps.frame_crop_bottom_offset.value} * unitY;
      if (cropX >= codedWidth || cropY >= codedHeight) return std::nullopt;
      width -= cropX;
      height -= cropY;
    }
    if (!sizeDecodable(codedWidth, codedHeight)) return std::nullopt;
    format.width = static_cast<int32_t>(width);
    format.height = static_cast<int32_t>(height);
    format.parameterSets.push_back(spsBytes);

    for (const ParameterSet& set : avcc.pictureParameterSets.sets) {
      GolombBitStream pps;
      pps.attach(removeEmulationPrevention(set.bytes));
      const uint32_t header = pps.read_bits(8);
      if ((header & 0x80) != 0 || (header & 0x1F) != 8) return std::nullopt;
      const uint32_t ppsId = pps.read_golomb();
      const uint32_t spsId = pps.read_golomb();
      pps.read_bits(2);  // entropy_coding_mode_flag, bottom_field_pic_order_in_frame_present_flag
      // Slice groups (flexible macroblock ordering) are not decoded by the platform decoder.
      if (ppsId > 255 || spsId != sps.seq_parameter_set_id.value || pps.read_golomb() != 0) return std::nullopt;
      format.pictureParameterSetIds.insert(ppsId);
      format.parameterSets.push_back(set.bytes);
    }
  } catch (const char*) {
    return std::nullopt;
  }
  return format;
}

std::optional<StreamFormat> hevcFormat(const ByteArray& record) {
  StreamFormat format;
  format.hevc = true;
  try {
    const HEVC::DecoderConfiguration config = HEVC::parseDecoderConfiguration(record);
    if (config.configurationVersion != 1) return std::nullopt;
    format.lengthSize = config.lengthSizeMinusOne + 1u;
    if (format.lengthSize == 3) return std::nullopt;
    const ByteArray* spsBytes = nullptr;
    for (const HEVC::NalUnit& unit : config.units) {
      if (unit.type != HEVC::kSequenceParameterSet) continue;
      if (spsBytes != nullptr) return std::nullopt;  // which one the pictures use is the decoder's business
      spsBytes = &unit.bytes;
    }
    if (spsBytes == nullptr) return std::nullopt;
    const HEVC::SequenceParameterSet sps = HEVC::parseSequenceParameterSet(*spsBytes);
    if (sps.nuh_layer_id != 0 || sps.general_profile_space != 0) return std::nullopt;
    // Main, Main 10, Main Still Picture, and the range extensions at the depths allowed below.
    if (sps.general_profile_idc < 1 || sps.general_profile_idc > 4) return std::nullopt;
    if (sps.chroma_format_idc < 1 || sps.separate_colour_plane_flag != 0) return std::nullopt;
    if (!bitDepthDecodable(sps.bit_depth_luma_minus8, sps.bit_depth_chroma_minus8)) return std::nullopt;
    if (sps.log2_min_luma_coding_block_size_minus3 > 3) return std::nullopt;
    const uint32_t minBlock = 1u << (sps.log2_min_luma_coding_block_size_minus3 + 3);
    const uint64_t codedWidth = sps.pic_width_in_luma_samples;
    const uint64_t codedHeight = sps.pic_height_in_luma_samples;
    if (codedWidth % minBlock != 0 || codedHeight % minBlock != 0 || !sizeDecodable(codedWidth, codedHeight))
      return std::nullopt;
    // As for H.264: left and top offsets, and windows that leave nothing, are the decoder's to judge.
    if (sps.conf_win_left_offset != 0 || sps.conf_win_top_offset != 0) return std::nullopt;
    if (sps.croppedWidth() == 0 || sps.croppedHeight() == 0) return std::nullopt;
    format.width = static_cast<int32_t>(sps.croppedWidth());
    format.height = static_cast<int32_t>(sps.croppedHeight());

    bool videoParameterSet = false;
    for (const HEVC::NalUnit& unit : config.units) {
      if (unit.type == HEVC::kVideoParameterSet) {
        videoParameterSet = videoParameterSet || HEVC::parseVideoParameterSetId(unit.bytes) == sps.sps_video_parameter_set_id;
      } else if (unit.type == HEVC::kPictureParameterSet) {
        const HEVC::PictureParameterSetIds ids = HEVC::parsePictureParameterSetIds(unit.bytes);
        if (ids.pps_seq_parameter_set_id != sps.sps_seq_parameter_set_id) return std::nullopt;
        format.pictureParameterSetIds.insert(ids.pps_pic_parameter_set_id);
      } else if (unit.type != HEVC::kSequenceParameterSet) {
        continue;
      }
      format.parameterSets.push_back(unit.bytes);
    }
    if (!videoParameterSet || format.pictureParameterSetIds.empty()) return std::nullopt;
  } catch (const char*) {
    return std::nullopt;
  }
  return format;
}

// The slice header's picture parameter set, when the slice starts a picture the decoder can begin with.
bool sliceStartsPicture(const ByteArray& head, const StreamFormat& format) {
  try {
    GolombBitStream slice;
    slice.attach(removeEmulationPrevention(head));
    if (format.hevc) {
      slice.read_bits(16);
      if (slice.read_bits(1) != 1) return false;  // first_slice_segment_in_pic_flag
      slice.read_bits(1);                         // no_output_of_prior_pics_flag (every IRAP has it)
    } else {
      slice.read_bits(8);
      if (slice.read_golomb() != 0) return false;      // first_mb_in_slice
      if (slice.read_golomb() % 5 != 2) return false;  // an I slice
    }
    return format.pictureParameterSetIds.count(slice.read_golomb()) == 1;
  } catch (const char*) {
    return false;
  }
}

bool isParameterSet(const StreamFormat& format, uint8_t type) {
  return format.hevc ? type >= HEVC::kVideoParameterSet && type <= HEVC::kPictureParameterSet : type == 7 || type == 8;
}

bool isPictureData(const StreamFormat& format, uint8_t type) {
  return format.hevc ? type < HEVC::kVideoParameterSet : type >= 1 && type <= 5;
}

bool isRandomAccessPicture(const StreamFormat& format, uint8_t type) {
  return format.hevc ? type >= HEVC::kBlaWithLeadingPictures && type <= HEVC::kCleanRandomAccess : type == 5;
}

// The first sample: wholly inside the file, a sequence of well-formed length-prefixed NAL units whose
// first picture data is a random-access slice that starts the picture, and no in-band parameter set
// other than those of the configuration record. Only the units' headers (and in-band parameter sets)
// are read.
bool firstSampleDecodable(SampleReader& reader, const MP4::SampleSpan& sample, const StreamFormat& format) {
  if (sample.size == 0 || sample.offset > reader.length() || sample.size > reader.length() - sample.offset)
    return false;
  const uint64_t headerBytes = format.hevc ? 2 : 1;
  bool pictureSeen = false;
  uint64_t at = 0;
  ByteArray bytes;
  for (int units = 0; at < sample.size; ++units) {
    if (units == kMaxNalUnits || sample.size - at < format.lengthSize) return false;
    if (!reader.read(sample.offset + at, format.lengthSize, bytes)) return false;
    uint64_t length = 0;
    for (uint32_t i = 0; i < format.lengthSize; ++i) length = (length << 8) | bytes[i];
    at += format.lengthSize;
    if (length < headerBytes || length > sample.size - at) return false;
    if (!reader.read(sample.offset + at, std::min(length, kSliceHeaderBytes), bytes)) return false;
    if ((bytes[0] & 0x80) != 0) return false;
    const uint8_t type = format.hevc ? HEVC::nalTypeOf(bytes[0]) : static_cast<uint8_t>(bytes[0] & 0x1F);
    const bool baseLayer = !format.hevc || ((bytes[0] & 1) == 0 && (bytes[1] >> 3) == 0);
    if (format.hevc && (bytes[1] & 0x07) == 0) return false;  // nuh_temporal_id_plus1 may not be 0
    if (baseLayer && isParameterSet(format, type)) {
      if (length > 0xFFFF || !reader.read(sample.offset + at, length, bytes)) return false;
      const auto same = [&](const ByteArray& set) { return set.view() == bytes.view(); };
      if (std::none_of(format.parameterSets.begin(), format.parameterSets.end(), same)) return false;
    } else if (baseLayer && !pictureSeen && isPictureData(format, type)) {
      if (!isRandomAccessPicture(format, type) || !sliceStartsPicture(bytes, format)) return false;
      pictureSeen = true;
    }
    at += length;
  }
  return pictureSeen;
}

}  // namespace

std::optional<Description> describeFromBoxes(const MP4::Container& container) {
  const MP4::NestedBox* movie = container.movie();
  if (container.root() == nullptr || movie == nullptr) return std::nullopt;
  const auto& top = container.root()->children();
  // The decoder's demuxer reads the first movie box only.
  if (std::count_if(top.begin(), top.end(), [](const auto& box) { return box->is(MP4::fourcc("moov")); }) != 1)
    return std::nullopt;
  SampleReader reader(container.path());
  if (!reader.isOpen()) return std::nullopt;

  // The first video track, behind nothing but sound tracks: other handlers may still carry pictures
  // the demuxer counts as video.
  const MP4::NestedBox* track = nullptr;
  for (const auto& child : movie->children()) {
    const auto* trak = dynamic_cast<const MP4::NestedBox*>(child.get());
    if (trak == nullptr || !child->is(MP4::fourcc("trak"))) continue;
    const std::optional<MP4::FourCC> handler = handlerOf(reader, *trak);
    if (!handler) return std::nullopt;
    if (*handler == MP4::fourcc("vide")) {
      track = trak;
      break;
    }
    if (*handler != MP4::fourcc("soun")) return std::nullopt;
  }
  if (track == nullptr || !samplesInThisFile(reader, *track)) return std::nullopt;

  const auto* mdhd = dynamic_cast<const MP4::MDHD*>(track->findFirst("mdia.mdhd"));
  const auto* stbl = dynamic_cast<const MP4::NestedBox*>(track->findFirst("mdia.minf.stbl"));
  if (mdhd == nullptr || stbl == nullptr) return std::nullopt;
  const auto* stts = dynamic_cast<const MP4::STTS*>(stbl->findFirst("stts"));
  const auto* stsd = dynamic_cast<const MP4::STSD*>(stbl->findFirst("stsd"));
  if (stts == nullptr || stsd == nullptr || stsd->children().empty()) return std::nullopt;
  const std::optional<float> rate = nominalFrameRate(*mdhd, *stts);
  if (!rate) return std::nullopt;

  MP4::SampleSpan sample;
  if (!MP4::firstSampleOf(reader.file(), *stbl, sample) || sample.descriptionIndex != 1) return std::nullopt;

  // The sample entry: 8 bytes of sample entry and 70 of visual sample entry, then its boxes.
  constexpr uint64_t kVisualSampleEntry = 78;
  const MP4::BOX& entry = *stsd->children().front();
  const bool h264 = entry.is(MP4::fourcc("avc1")) || entry.is(MP4::fourcc("avc3"));
  const bool hevc = entry.is(MP4::fourcc("hvc1")) || entry.is(MP4::fourcc("hev1"));
  ByteArray entryBytes;
  if ((!h264 && !hevc) || !reader.readPayload(entry, kMaxSampleEntry, entryBytes)) return std::nullopt;
  const std::optional<ByteArray> record =
      childPayload(entryBytes, kVisualSampleEntry, h264 ? MP4::fourcc("avcC") : MP4::fourcc("hvcC"));
  if (!record) return std::nullopt;
  const std::optional<StreamFormat> format = h264 ? h264Format(*record) : hevcFormat(*record);
  if (!format || !firstSampleDecodable(reader, sample, *format)) return std::nullopt;

  Description description;
  description.described = true;
  description.width = format->width;
  description.height = format->height;
  description.frameRate = *rate;
  return description;
}

}  // namespace FirstPicture
