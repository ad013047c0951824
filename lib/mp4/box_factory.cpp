// The one place that decides which class a header becomes, for every container box. A type that a
// parent does not know becomes a plain box that keeps only its position, size and type.
#include <memory>

#include "mp4/box.h"
#include "mp4/movie_boxes.h"
#include "mp4/sample_boxes.h"
#include "mp4/user_data_boxes.h"
#include "mp4/uuid_box.h"

namespace MP4 {

std::unique_ptr<BOX> ROOT::allocChild(BOX& header) {
  // moov, meta and uuid are the tops of their parent chains: edits that walk up the chain to fix
  // sizes must stop there and never write the root.
  if (header.is(fourcc("moov"))) {
    setParent(header, nullptr);
    return std::make_unique<MOOV>(header);
  }
  if (header.is(fourcc("meta"))) {
    setParent(header, nullptr);
    return std::make_unique<META>(header);
  }
  if (header.is(fourcc("uuid"))) {
    setParent(header, nullptr);
    return std::make_unique<UUID>(header);
  }
  if (header.is(fourcc("ftyp"))) return std::make_unique<FTYP>(header);
  if (header.is(fourcc("mdat"))) return std::make_unique<MDAT>(header);
  return std::make_unique<BOX>(header);
}

std::unique_ptr<BOX> MOOV::allocChild(BOX& header) {
  if (header.is(fourcc("mvhd"))) return std::make_unique<MVHD>(header);
  if (header.is(fourcc("udta"))) return std::make_unique<UDTA>(header);
  if (header.is(fourcc("trak"))) return std::make_unique<TRAK>(header);
  return std::make_unique<BOX>(header);
}

std::unique_ptr<BOX> META::allocChild(BOX& header) {
  if (header.is(fourcc("hdlr"))) return std::make_unique<HDLR>(header);
  return std::make_unique<BOX>(header);
}

std::unique_ptr<BOX> UDTA::allocChild(BOX& header) {
  if (header.is(fourcc("loci"))) return std::make_unique<LOCI>(header);
  if (header.is(XYZ::kType)) return std::make_unique<XYZ>(header);
  return std::make_unique<BOX>(header);
}

std::unique_ptr<BOX> TRAK::allocChild(BOX& header) {
  if (header.is(fourcc("tkhd"))) return std::make_unique<TKHD>(header);
  if (header.is(fourcc("mdia"))) return std::make_unique<MDIA>(header);
  if (header.is(fourcc("uuid"))) return std::make_unique<UUID>(header);
  return std::make_unique<BOX>(header);
}

std::unique_ptr<BOX> MDIA::allocChild(BOX& header) {
  if (header.is(fourcc("mdhd"))) return std::make_unique<MDHD>(header);
  if (header.is(fourcc("minf"))) return std::make_unique<MINF>(header);
  return std::make_unique<BOX>(header);
}

std::unique_ptr<BOX> MINF::allocChild(BOX& header) {
  if (header.is(fourcc("stbl"))) return std::make_unique<STBL>(header);
  return std::make_unique<BOX>(header);
}

std::unique_ptr<BOX> STBL::allocChild(BOX& header) {
  if (header.is(fourcc("stsd"))) return std::make_unique<STSD>(header);
  if (header.is(fourcc("stts"))) return std::make_unique<STTS>(header);
  if (header.is(fourcc("stsc"))) return std::make_unique<STSC>(header);
  if (header.is(fourcc("stsz"))) return std::make_unique<STSZ>(header);
  if (header.is(fourcc("stco"))) return std::make_unique<STCO>(header);
  if (header.is(fourcc("co64"))) return std::make_unique<CO64>(header);
  return std::make_unique<BOX>(header);
}

std::unique_ptr<BOX> STSD::allocChild(BOX& header) {
  // Every visual sample entry of ours has the same fixed fields before its boxes.
  if (header.is(fourcc("avc1")) || header.is(fourcc("hvc1")) || header.is(fourcc("hev1"))) {
    return std::make_unique<AVC1>(header);
  }
  if (header.is(fourcc("sowt")) || header.is(fourcc("mp4a"))) return std::make_unique<SOWT>(header);
  return std::make_unique<BOX>(header);
}

std::unique_ptr<BOX> AVC1::allocChild(BOX& header) {
  if (header.is(fourcc("avcC"))) return std::make_unique<AVCC>(header);
  return std::make_unique<BOX>(header);
}

// Only the spatial-data container has children; its track is "RATR".
std::unique_ptr<BOX> UUID::allocChild(BOX& header) {
  if (header.is(fourcc("RATR"))) return std::make_unique<TRAK>(header);
  return std::make_unique<BOX>(header);
}

}  // namespace MP4
