// MetaBuilder carries the camera's metadata from a source movie to the stitched output: it reads the
// source's model, maker note, creation time, position, compass, XMP packet, tilt stream and spherical
// description, turns them into what an equirectangular output needs, and writes them into the output
// through the container edits. The camera generation (CameraModel's table, by the model text of the
// "@mod" box or of the maker note) decides how: the two newest models have their whole user data copied
// with a few fields rewritten in place; the older ones get the output rearranged and the boxes appended.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "meta/camera_model.h"
#include "meta/exif_parser.h"
#include "meta/gps_info.h"
#include "mp4/byte_array.h"
#include "mp4/spatial_sound.h"
#include "mp4/spherical_v2.h"

namespace MP4 {
class Container;
}
class AxisTiltStream;
class ViewHeading;
class VideoStabilizationMode;

class MetaBuilder : public CameraModel {
public:
  // Makes the JPEG of the first frame of the movie at moviePath that fits width × width/2 and at most
  // targetSize bytes. Pictures are decoded by the caller's layer; without one, no thumbnail is made.
  using ThumbnailMaker =
      std::function<bool(const std::wstring& moviePath, ByteArray& jpeg, int width, size_t targetSize)>;

  // The software name "KESTO OMNIRA::<image> <version>" is the XMP creator tool; the stitching software
  // of the spherical description is the same name when `ownName` is set, else the program's plain name.
  MetaBuilder(const char* image, const char* version, bool ownName);
  explicit MetaBuilder(const std::string& name);

  void init();

  bool readMeta(const std::wstring& path, bool rebuildXMP);
  // False only when the source cannot be opened; a missing or broken box leaves its field unset.
  bool readMeta(const std::wstring& path, bool rebuildXMP, const VideoStabilizationMode& mode);

  // The output's tilt stream, and the top/bottom correction and stabilisation its maker note records.
  void attach(const AxisTiltStream& stream, ExifParser::VIDEO_STABILIZATION stabilization);
  // Merges a view heading into the spherical description (reset: drops the view's angles and dolly).
  void attach(const ViewHeading& heading, bool reset);
  bool currentViewHeading(ViewHeading& heading) const;
  // Keeps count frames of the tilt stream from start, and the same window of the sensor boxes.
  void trimStream(unsigned start, unsigned count);

  // The spatial sound of the movie at path for a window, which is then written in place of the whole
  // box: in seconds (end < 0: to the end), or from whole seconds start for count seconds (all ones: to
  // the end).
  bool readSpatialData(const std::wstring& path, double startSeconds, double endSeconds);
  bool readSpatialData(const std::wstring& path, unsigned start, unsigned count);

  // Writes the metadata into output (or, with alternate, into that file instead).
  bool updateMeta(const std::wstring& output, const std::wstring* alternate, bool fullRange);
  bool updateMetaWithoutAddingFullRange(const std::wstring& output, const std::wstring* alternate);

  static void progress(int step);

  // The spherical description of the output's frame when none was read: a 2:1 video track gets one
  // naming the description name (forOutput false refuses a dual-fisheye source). Then padded.
  void updateSphereXML(const MP4::Container& container, bool forOutput);
  // A description of at most 999 characters gets "\n" and spaces up to exactly 1000, so that a later
  // rewrite of the view fits in place.
  static void padSphericalDescription(std::string& description);

  // The in-memory rewrite of a copied "udta" box (header included; sizes never change): the maker note
  // says equirectangular with the correction and stabilisation applied, the thumbnail is the output's
  // (or the box becomes "free"), and the sensor boxes keep only the trim window.
  void rewriteUdtaCopy(ByteArray& udta, const std::wstring& output) const;
  // Keeps the whole child boxes of a copied "udta" box (header included): a child whose header cannot
  // be read or that claims more bytes than are left is not copied, nor is anything after it (where
  // the next box starts is unknown); a warning names the box and `source`. The box's size follows.
  static void keepWholeChildren(ByteArray& udta, const std::wstring& source);
  // Keeps `count` records of `recordSize` bytes from record `start` in a sensor box payload (16-byte
  // header, record count at offset 0); false, with the payload untouched, when the window does not fit.
  static bool trimSensorPayload(uint8_t* payload, uint64_t size, uint32_t recordSize, uint32_t start,
                                uint32_t count);

  ThumbnailMaker thumbnailMaker;

  GPSInfo gps;
  std::string xmp;
  std::string tiltStream;
  std::string sphericalDescription;
  // Beside the V1 description, the V2 boxes in the video sample entry (off: V1 only, as older
  // releases wrote). The pose is the rotation a player still has to apply: none for a levelled picture.
  bool sphericalV2 = true;
  // The output has a four-channel AAC track of the spatial recording: it gets the SA3D marking.
  bool ambisonicTrack = false;
  MP4::SphericalPose sphericalPose;
  std::string softwareName;
  std::string descriptionName;
  int32_t sourceProjectionType = 0;
  uint64_t sourceCreationTime = 0;
  std::string model;
  std::wstring sourcePath;
  ExifParser::OMNIRA makerNote{};
  int32_t topBottomCorrection = -1;
  int32_t stabilization = -1;
  uint32_t trimStart = 0;
  uint32_t trimCount = 0;

  MP4::SpatialSound spatialSound;
  bool spatialSoundAttached = false;

private:
  bool readMeta(const std::wstring& path, bool rebuildXMP, const std::string* summary);
  void clearSpatialSound();
  // The source's user data, rewritten unless the output goes to an alternate file, into out.
  bool replaceUdta(const MP4::Container& src, MP4::Container& out, const std::wstring* alternate) const;
  // The V2 spherical boxes into out's video sample entry, when wanted and the movie is spherical.
  bool appendSphericalV2(MP4::Container& out) const;
  // The source's spatial-audio box (the attached window of it, or whole) into out.
  bool copySpatialData(const MP4::Container& src, MP4::Container& out) const;
};
