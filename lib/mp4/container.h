// A parsed MP4 / QuickTime file: the box tree with shortcuts to the movie box, the media data box and
// the video track. The container is parsed per operation and again after every edit of its file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mp4/bin_file.h"
#include "mp4/box.h"
#include "mp4/byte_array.h"
#include "mp4/movie_boxes.h"
#include "mp4/relocation.h"

namespace MP4 {

class SpatialSound;

class Container {
public:
  Container() = default;
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  // Opens path read-only and parses up to limit (BinFile::kNoLimit for the whole file). False when
  // the file cannot be opened; the previous tree is then kept.
  bool attach(const std::wstring& path, uint64_t limit = BinFile::kNoLimit);
  // Builds a new tree from the view's position.
  void parse(BinFile& file, uint64_t limit);

  void find(std::string_view path, NestedBox::Action action) const;
  void if_not_found(std::string_view path, const std::function<void()>& action) const;
  const BOX* findFirst(std::string_view path) const;
  void dump() const;

  const std::wstring& path() const { return path_; }
  // When set, the next rewrite writes its result there instead of replacing the file.
  const std::wstring* outputPath = nullptr;

  const ROOT* root() const { return root_.get(); }
  const NestedBox* movie() const { return movie_; }
  const BOX* mediaData() const { return mediaData_; }
  const NestedBox* videoTrack() const { return videoTrack_; }

  // ---- Edits. Each one checks the file first, changes it in place or through a rewrite, and parses
  // it again: boxes looked up before an edit are invalid after it. ----

  // An in-place edit: the action gets a read-write view of the file.
  using InPlaceAction = std::function<bool(BinFile& file)>;
  // A rewrite's copy writes the whole new file into destination and reports where its new bytes begin.
  using CopyAction = std::function<bool(BinFile& source, BinFile& destination, uint64_t& insertion)>;
  // A fix-up pass over the written file: `written` is its tree (up to the insertion point for the first
  // pass, whole for the second), `file` a read-write view of it.
  using FixAction = std::function<bool(const Container& written, BinFile& file)>;
  using WriteAction = std::function<bool(BinFile& destination)>;

  bool modifyContainer(const std::wstring& name, const InPlaceAction& action);
  bool modifyContainer(const std::wstring& name, const CopyAction& copy, const FixAction& fixBefore,
                       const FixAction& fixAfter);
  // Rewrites the file with new bytes right after box (or in its place when replace is set). Chunk
  // offsets and the spatial-data pointer follow the bytes that moved; fixAfter may be empty.
  // When box lies in the file's last top-level box and nothing points into that box or behind it (a
  // movie whose media data come first: its moov), no media byte is copied: the last box is rebuilt in
  // memory, appended to the file and the old one becomes a free box. fixBefore then gets this tree,
  // whose boxes before the new bytes are where the rebuilt box has them; fixAfter, when given, asks
  // for the rewrite.
  bool insertBox(const std::wstring& name, const BOX& box, bool replace, const WriteAction& write,
                 const FixAction& fixBefore, const FixAction& fixAfter);
  // Adds delta to the size fields of box and of every box up its parent chain.
  static bool modifyBoxSize(BinFile& file, const BOX& box, int64_t delta);
  // Shift every chunk offset of the movie's tracks / of the spatial-audio track by delta. False, with a
  // message and nothing written, when an offset would leave the file or its 32-bit table.
  bool modifySTCOIndex(BinFile& file, int64_t delta) const;
  bool modifySpatialTrakSTCOIndex(BinFile& file, int64_t delta) const;
  bool modifySTCOIndexImpl(std::string_view prefix, BinFile& file, int64_t delta) const;
  // Carries every chunk offset (movie and spatial track) and the spatial-data pointer (RDT9) through a
  // rewrite's relocation; checks every table before it writes any.
  bool relocateOffsets(BinFile& file, const Relocation& relocation) const;
  // The box of this tree that starts at start with that type (a box of another parse, found again).
  const BOX* boxAt(uint64_t start, const FourCC& type) const;
  // True when every chunk offset (movie and spatial tracks) lies before bound and the spatial-data
  // pointer does not lead into the file at or after it: the bytes from bound on may then move freely.
  bool nothingPointsFrom(uint64_t bound) const;

  bool moovFirst();
  bool removeBadLOCI();
  // The location boxes come whole (header included) from the metadata code; an empty one is not wanted.
  struct LocationBoxes {
    ByteArray atXyz;   // "@xyz"
    ByteArray loci;    // "loci"
    ByteArray cxyz;    // ©xyz
  };
  bool build_locationBOX(const BOX*& udta, ByteArray& bytes, const LocationBoxes& boxes) const;
  bool appendLocations(const LocationBoxes& boxes);
  bool build_sphericalVideoXmlBOX(const BOX*& existing, ByteArray& bytes, const std::string& xml) const;
  bool appendSphericalVideoXML(const std::string& xml);
  bool appendLocationAndSphericalVideoXML(const LocationBoxes& boxes, const std::string& xml);
  // The Spherical Video V2 boxes (st3d, sv3d) into the video track's sample entry; a track marked
  // already is left alone.
  bool appendSphericalV2(const ByteArray& boxes);
  // An SA3D box (first-order AmbiX, four channels) at the end of the last AAC track's sample entry.
  bool appendAmbisonicMarking();
  // The video track's first visual sample entry (avc1, hvc1 or hev1), or nullptr.
  const NestedBox* videoSampleEntry() const;
  bool appendXMP(const std::string& packet);
  bool appendAxis(const std::string& payload);
  bool replaceUdta(const ByteArray& bytes);
  // Rewrites the first avcC with the requested full-range flag and constrained_set1_flag set.
  bool appendFullRangeAndConstrainedSet1Flag(bool fullRange);
  bool isMdatFirst() const;
  bool updateTimeStamp(uint64_t value);

  bool isSpatialDataExist() const;
  // The samples box (RADT) of the spatial-audio box, or nullptr.
  const BOX* spatialSamples() const;
  bool appendSpatialData(const std::wstring& source, uint64_t start, uint64_t size);
  bool trimSpatialData(const std::wstring& source, uint64_t start, const SpatialSound& sound);
  bool overwriteSpatialDataOffset(uint64_t oldStart);

  bool open(const GLTK::FileIO::Action& action) const { return GLTK::FileIO::open(path_, action); }
  bool open_a(const GLTK::FileIO::Action& action) const { return GLTK::FileIO::open_a(path_, action); }

  // Room a rewrite keeps free beside the copy itself.
  static constexpr uint64_t kRewriteMargin = uint64_t{16} << 20;
  // The largest last box that is rebuilt in memory rather than by a rewrite of the file (a movie box
  // is far smaller; a larger one is not what this is for).
  static constexpr uint64_t kMaxRebuiltBox = uint64_t{64} << 20;

private:
  // Whether the file may be edited: a tree, every box inside its parent and the file, every chunk offset
  // inside the file, and (for a rewrite) one media data box. Prints why not.
  bool checkEditable(bool rewrite) const;
  bool appendUuid(const class UUID& box);
  // Checks that every child lies inside its parent (the root: inside end).
  static bool insideParents(const NestedBox& box, uint64_t end);
  // The last top-level box when an insert at box can rebuild it at the end of the file (see insertBox).
  const BOX* rebuildableLastBox(const BOX& box) const;
  // Inserts whole boxes into a sample entry right after its child `after`; the entry and its parents grow.
  bool insertIntoEntry(const std::wstring& name, const BOX& entry, const BOX& after, const ByteArray& boxes);
  // The last box with the bytes from cut to resume replaced by what write writes, fixed by fixBefore
  // in a memory file where it stands at its own offset. False (nothing written anywhere) when any of it
  // fails or the result is not one whole box of the same type.
  bool buildLastBox(const BOX& last, uint64_t cut, uint64_t resume, const WriteAction& write,
                    const FixAction& fixBefore, ByteArray& rebuilt) const;
  // Writes the size of a last top-level box whose size field is 0 ("to the end of the file") into its
  // header, so that bytes appended behind it stay outside it. False, with a message, when it cannot.
  bool closeOpenEndedLastBox(GLTK::FileIO& file) const;
  // Appends rebuilt (body, flush, header, flush) and turns the old last box into a free box; a failure
  // takes every appended byte back.
  bool replaceLastBox(const std::wstring& name, const BOX& last, const ByteArray& rebuilt);
  // Checks (write false) or moves (write true) the chunk offsets of the tables at prefix + ".stco" and
  // prefix + ".co64"; tables inside the relocation's new bytes are left alone.
  bool relocateTables(std::string_view prefix, BinFile& file, const Relocation& relocation, bool write) const;

  std::wstring path_;
  std::unique_ptr<ROOT> root_;
  const NestedBox* movie_ = nullptr;
  const BOX* mediaData_ = nullptr;
  const NestedBox* videoTrack_ = nullptr;
};

}  // namespace MP4
