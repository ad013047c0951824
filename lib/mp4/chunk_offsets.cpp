// Moving the chunk-offset tables (stco, co64) and the spatial-data pointer (RDT9) with the bytes they
// point at. Tables are streamed in blocks from their recorded positions; every table is checked before
// any is written, so a refused shift leaves the file as it was. Also the question whether anything
// points at or behind a position (then the bytes there cannot be moved without a fix-up).
#include <algorithm>
#include <string>
#include <vector>

#include "gltk/console.h"
#include "mp4/container.h"
#include "mp4/sample_boxes.h"

namespace MP4 {

namespace {

constexpr const char* kMovieTables = "moov.trak.mdia.minf.stbl";
constexpr const char* kSpatialTables = "uuid.RATR.mdia.minf.stbl";
constexpr uint64_t kBlockEntries = 8192;

void putBigEndian(uint8_t* p, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
}

// One table: check (and, when write is set, rewrite) its entries block by block.
bool relocateTable(const STCO& table, BinFile& file, const Relocation& relocation, bool write) {
  const uint32_t width = table.entrySize();
  const uint64_t position = table.tablePosition();
  const uint64_t count = table.entryCount();
  if (position < table.payloadStart() || position > table.end() || count > (table.end() - position) / width) {
    GLTK::Console::out(L"MP4: the chunk-offset table %ls of %ls runs past its box; nothing was changed.\n",
                       table.basicTag().c_str(), file.path().c_str());
    return false;
  }
  const uint64_t length = file.fileLength();
  std::vector<uint8_t> block;
  for (uint64_t first = 0; first < count; first += kBlockEntries) {
    const uint64_t entries = std::min(kBlockEntries, count - first);
    const uint64_t at = position + first * width;
    block.resize(static_cast<size_t>(entries * width));
    if (!file.seek_set(at) || file.read(block.data(), block.size()) != static_cast<int64_t>(block.size())) {
      return false;
    }
    for (uint64_t i = 0; i < entries; ++i) {
      uint8_t* p = &block[static_cast<size_t>(i * width)];
      const uint64_t old = width == 4 ? be32(p) : be64(p);
      uint64_t moved = 0;
      if (!relocation.map(old, moved) || moved >= length) {
        GLTK::Console::out(L"MP4: a chunk offset of %ls points outside the file (%llu); nothing was changed.\n",
                           file.path().c_str(), static_cast<unsigned long long>(old));
        return false;
      }
      if (width == 4 && moved > UINT32_MAX) {
        GLTK::Console::out(L"MP4: a chunk offset of %ls would not fit its 32-bit table (%llu); nothing was changed.\n",
                           file.path().c_str(), static_cast<unsigned long long>(moved));
        return false;
      }
      putBigEndian(p, moved, width);
    }
    if (write && (!file.seek_set(at) || file.write(block.data(), block.size()) != static_cast<int64_t>(block.size()))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool Container::relocateTables(std::string_view prefix, BinFile& file, const Relocation& relocation,
                               bool write) const {
  bool ok = true;
  for (const char* kind : {".stco", ".co64"}) {
    const std::string path = std::string(prefix) + kind;
    find(path, [&](const BOX& box) {
      // A refusal inside one track does not stop the search in the next one: skip them all.
      const auto* table = dynamic_cast<const STCO*>(&box);
      if (!ok || table == nullptr || relocation.isNew(table->start())) return ok;
      ok = relocateTable(*table, file, relocation, write);
      return ok;
    });
    if (!ok) return false;
  }
  return true;
}

bool Container::modifySTCOIndexImpl(std::string_view prefix, BinFile& file, int64_t delta) const {
  const Relocation shift = Relocation::shift(delta);
  return relocateTables(prefix, file, shift, false) && relocateTables(prefix, file, shift, true);
}

bool Container::modifySTCOIndex(BinFile& file, int64_t delta) const {
  return modifySTCOIndexImpl(kMovieTables, file, delta);
}

bool Container::modifySpatialTrakSTCOIndex(BinFile& file, int64_t delta) const {
  return modifySTCOIndexImpl(kSpatialTables, file, delta);
}

bool Container::relocateOffsets(BinFile& file, const Relocation& relocation) const {
  if (!relocateTables(kMovieTables, file, relocation, false) || !relocateTables(kSpatialTables, file, relocation, false) ||
      !relocateTables(kMovieTables, file, relocation, true) || !relocateTables(kSpatialTables, file, relocation, true)) {
    return false;
  }
  // RDT9 records where the spatial samples are; it follows them. A pointer that leads nowhere in the
  // old file is not ours to repair and stays as it is.
  bool ok = true;
  find("moov.udta.RDT9", [&](const BOX& box) {
    if (relocation.isNew(box.start()) || box.size() < box.headerSize() + 16) return false;
    uint8_t bytes[8];
    if (!file.seek_set(box.payloadStart()) || file.read(bytes, 8) != 8) {
      ok = false;
      return false;
    }
    uint64_t moved = 0;
    if (relocation.map(be64(bytes), moved) && moved != be64(bytes)) {
      putBigEndian(bytes, moved, 8);
      ok = file.seek_set(box.payloadStart()) && file.write(bytes, 8) == 8;
    }
    return false;
  });
  return ok;
}

bool Container::nothingPointsFrom(uint64_t bound) const {
  if (!root_) return false;
  bool ok = true;
  const bool opened = open([&](GLTK::FileIO& handle) {
    BinFile file(handle);
    const uint64_t length = file.fileLength();
    for (const char* prefix : {kMovieTables, kSpatialTables}) {
      for (const char* kind : {".stco", ".co64"}) {
        find(std::string(prefix) + kind, [&](const BOX& box) {
          const auto* table = dynamic_cast<const STCO*>(&box);
          const uint32_t width = table != nullptr ? table->entrySize() : 4;
          const uint64_t position = table != nullptr ? table->tablePosition() : 0;
          if (table == nullptr || position < table->payloadStart() || position > table->end() ||
              table->entryCount() > (table->end() - position) / width) {
            ok = false;
            return false;
          }
          std::vector<uint8_t> block;
          for (uint64_t first = 0; ok && first < table->entryCount(); first += kBlockEntries) {
            const uint64_t entries = std::min<uint64_t>(kBlockEntries, table->entryCount() - first);
            block.resize(static_cast<size_t>(entries * width));
            if (!file.seek_set(position + first * width) ||
                file.read(block.data(), block.size()) != static_cast<int64_t>(block.size())) {
              ok = false;
              break;
            }
            for (uint64_t i = 0; ok && i < entries; ++i) {
              const uint8_t* p = &block[static_cast<size_t>(i * width)];
              ok = (width == 4 ? be32(p) : be64(p)) < bound;
            }
          }
          return ok;
        });
      }
    }
    // The spatial-data pointer: one that leads into the file at or after bound would have to move too.
    find("moov.udta.RDT9", [&](const BOX& box) {
      if (box.size() < box.headerSize() + 16) return false;
      uint8_t bytes[8];
      if (!file.seek_set(box.payloadStart()) || file.read(bytes, 8) != 8) {
        ok = false;
      } else if (be64(bytes) >= bound && be64(bytes) < length) {
        ok = false;
      }
      return false;
    });
  });
  return opened && ok;
}

}  // namespace MP4
