// Reading the sensor boxes of both recording generations into AccelSensorStreamEmbed.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include "gltk/console.h"
#include "gltk/wchar.h"
#include "mp4/box_payload.h"
#include "mp4/container.h"
#include "orientation/acc_filter.h"
#include "orientation/accel_sensor_stream_embed.h"

static_assert(std::endian::native == std::endian::little, "the sensor records are decoded on little-endian hosts");

namespace {

// Both markers are written as a little-endian host reads them from the file and are compared
// unswapped. They are not byte swaps of each other, so swapping the marker along with the other
// header fields would match neither.
constexpr uint16_t kLittleEndianMarker = 0x0123;  // bytes 23 01
constexpr uint16_t kBigEndianMarker = 0x3210;     // bytes 10 32
constexpr uint64_t kNewerHeaderBytes = 24;        // box header + the 16-byte payload header

// Goes through an unsigned type of the same width, so signed and floating-point fields are
// reordered as plain bits and not converted. Sizes other than 2, 4 and 8 bytes fail to compile in
// the last branch.
template <typename T>
T byteSwap(T value) {
  if constexpr (sizeof(T) == 2) {
    const auto v = std::bit_cast<uint16_t>(value);
    return std::bit_cast<T>(static_cast<uint16_t>((v >> 8) | (v << 8)));
  } else if constexpr (sizeof(T) == 4) {
    return std::bit_cast<T>(__builtin_bswap32(std::bit_cast<uint32_t>(value)));
  } else {
    return std::bit_cast<T>(__builtin_bswap64(std::bit_cast<uint64_t>(value)));
  }
}

// Swaps these four fields alone; the reserved field of a TopBottomCorrection stays in file order.
template <typename T>
void swap_xyzt(T& unit) {
  unit.x = byteSwap(unit.x);
  unit.y = byteSwap(unit.y);
  unit.z = byteSwap(unit.z);
  unit.t = byteSwap(unit.t);
}

void swap64(unsigned long long& value) { value = byteSwap(value); }

template <typename T> constexpr unsigned kUnitSize = sizeof(T);

// Widens char by char without decoding, which is enough for ASCII box names.
std::wstring wide(std::string_view text) { return std::wstring(text.begin(), text.end()); }

// A value converted to 16 bits by truncation toward zero, held at the type's range.
int16_t toInt16(double value) {
  const double t = std::trunc(value);
  if (t <= -32768.0) return -32768;
  if (t >= 32767.0) return 32767;
  return static_cast<int16_t>(t);
}

uint64_t toTime(double value) {
  // Written as a negated comparison so that NaN ends here too, along with zero and negative
  // values.
  if (!(value > 0)) return 0;
  // As a double this literal rounds to 2^64, so whatever passes the test fits the cast below.
  if (value >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

// Negated in 32 bits; -32768 becomes 32768 there and wraps back to -32768 in the cast.
int16_t negate16(int16_t v) { return static_cast<int16_t>(-static_cast<int32_t>(v)); }

}  // namespace

// The loaders call this before reading, so a load that fails early leaves an empty stream and not
// the samples of the previous recording.
void AccelSensorStreamEmbed::clear() {
  header_.fill(0);
  samples_.clear();
  reverse_ = false;
  scoreP_ = scoreN_ = 0;
  reverseFront_ = false;
  scoreF_ = 0;
}

void AccelSensorStreamEmbed::assign(const std::array<int32_t, 12>& header, std::vector<TAccelSensorInfo> samples) {
  clear();
  header_ = header;
  samples_ = std::move(samples);
  // Header and samples must be in place by now, because detectReverse() goes through axis(), which
  // applies the header's offsets. detectReverseFront() has to follow it, since it reads the
  // reverse_ flag set there.
  detectReverse();
  detectReverseFront();
}

// Shared reader for the newer boxes: a 16-byte payload header with count, rate, unit size and
// byte-order marker, then count records of type T. There is no return value; a missing box, a bad
// header or a short read shows as an empty out and a rate of 0. swap is called per record, and
// just for big-endian files.
template <typename T>
void AccelSensorStreamEmbed::loadM29_RDTx(const MP4::Container& container, std::string_view name, std::vector<T>& out,
                                          unsigned short& rate, void (*swap)(T&)) {
  out.clear();
  rate = 0;
  const std::string path = "moov.udta." + std::string(name);
  const MP4::BOX* box = container.findFirst(path);
  if (box == nullptr) return;
  const std::wstring label = wide(name);

  GLTK::FileIO file(container.path(), 'r');
  if (!file.isOpen()) return;
  // A box that claims more than the file holds is as short as what is really there.
  // The sizes below count an 8-byte header, whichever form the box was written in.
  const MP4::PayloadSpan span = MP4::payloadSpan(*box, file.length());
  const uint64_t boxSize = span.available + 8;

  // Below 24 bytes the payload header itself is incomplete, so nothing in it can be read.
  if (boxSize < kNewerHeaderBytes) {
    GLTK::Console::out(L"%ls: Not enough length. except less than %u, but %llu.\n", label.c_str(),
                       static_cast<unsigned>(kNewerHeaderBytes), static_cast<unsigned long long>(boxSize));
    return;
  }
  uint8_t head[16];
  if (!file.seek_set(box->payloadStart()) || file.read(head, sizeof head) != static_cast<int64_t>(sizeof head)) return;
  uint32_t count;
  uint16_t sampleRate, unitSize, marker;
  std::memcpy(&count, head + 0, 4);
  std::memcpy(&sampleRate, head + 4, 2);
  std::memcpy(&unitSize, head + 6, 2);
  std::memcpy(&marker, head + 8, 2);
  const bool bigEndian = marker == kBigEndianMarker;
  // The fields were copied in host order above; they have to be swapped before the checks below
  // use them.
  if (bigEndian) {
    count = byteSwap(count);
    sampleRate = byteSwap(sampleRate);
    unitSize = byteSwap(unitSize);
  }
  // Records are copied straight into T, so a unit size other than sizeof(T) would shift each
  // record after the first.
  if (unitSize != kUnitSize<T> || (marker != kLittleEndianMarker && marker != kBigEndianMarker)) {
    GLTK::Console::out(
        L"%ls: Invalid header. unitSize(expect %u, but %u), endian(expect %04X/%04X, but %04X).\n", label.c_str(),
        kUnitSize<T>, static_cast<unsigned>(unitSize), static_cast<unsigned>(kBigEndianMarker),
        static_cast<unsigned>(kLittleEndianMarker), static_cast<unsigned>(marker));
    return;
  }
  // For 100 RDTG times of 8 bytes this is 24 + 800 = 824. The multiplication is done in 64 bits,
  // as a 32-bit count times the unit size could overflow. Checking it before reserve() keeps a
  // damaged count from asking for memory the box cannot fill.
  const uint64_t required = kNewerHeaderBytes + static_cast<uint64_t>(unitSize) * count;  // at most 2^48
  if (boxSize < required) {
    GLTK::Console::out(L"%ls: Not enough length. except less than %u+%u*%u(=%llu), but %llu.\n", label.c_str(),
                       static_cast<unsigned>(kNewerHeaderBytes), static_cast<unsigned>(unitSize), count,
                       static_cast<unsigned long long>(required), static_cast<unsigned long long>(boxSize));
    return;
  }

  rate = sampleRate;
  out.reserve(count);
  constexpr uint32_t kChunkUnits = 4096;
  std::vector<uint8_t> chunk(static_cast<size_t>(kChunkUnits) * sizeof(T));
  // Reads in blocks to bound the buffer: 10000 records arrive as 4096, 4096 and 1808.
  for (uint32_t done = 0; done < count;) {
    const uint32_t units = std::min(kChunkUnits, count - done);
    const uint64_t bytes = static_cast<uint64_t>(units) * sizeof(T);
    // A short read drops the records already decoded, unlike load(), which keeps those it got.
    if (file.read(chunk.data(), bytes) != static_cast<int64_t>(bytes)) {
      out.clear();
      rate = 0;
      return;
    }
    for (uint32_t u = 0; u < units; ++u) {
      T unit;
      // Copied with memcpy because the byte buffer promises no alignment for T.
      std::memcpy(&unit, chunk.data() + static_cast<size_t>(u) * sizeof(T), sizeof(T));
      if (bigEndian) swap(unit);
      out.push_back(unit);
    }
    done += units;
  }
}

// The template's body lives in this source file, so the record types other translation units may
// link against are instantiated here. A new record type needs its own line.
template void AccelSensorStreamEmbed::loadM29_RDTx<AccelSensorStreamEmbed::Gyro>(
    const MP4::Container&, std::string_view, std::vector<Gyro>&, unsigned short&, void (*)(Gyro&));
template void AccelSensorStreamEmbed::loadM29_RDTx<AccelSensorStreamEmbed::Ecompass>(
    const MP4::Container&, std::string_view, std::vector<Ecompass>&, unsigned short&, void (*)(Ecompass&));
template void AccelSensorStreamEmbed::loadM29_RDTx<AccelSensorStreamEmbed::TopBottomCorrection>(
    const MP4::Container&, std::string_view, std::vector<TopBottomCorrection>&, unsigned short&,
    void (*)(TopBottomCorrection&));
template void AccelSensorStreamEmbed::loadM29_RDTx<unsigned long long>(
    const MP4::Container&, std::string_view, std::vector<unsigned long long>&, unsigned short&,
    void (*)(unsigned long long&));

void AccelSensorStreamEmbed::loadM29_RDTB(const MP4::Container& container, std::vector<Gyro>& out,
                                          unsigned short& rate) {
  loadM29_RDTx<Gyro>(container, "RDTB", out, rate, &swap_xyzt<Gyro>);
}

void AccelSensorStreamEmbed::loadM29_RDTC(const MP4::Container& container, std::vector<Ecompass>& out,
                                          unsigned short& rate) {
  loadM29_RDTx<Ecompass>(container, "RDTC", out, rate, &swap_xyzt<Ecompass>);
}

void AccelSensorStreamEmbed::loadM29_RDTD(const MP4::Container& container, std::vector<TopBottomCorrection>& out,
                                          unsigned short& rate) {
  loadM29_RDTx<TopBottomCorrection>(container, "RDTD", out, rate, &swap_xyzt<TopBottomCorrection>);
}

void AccelSensorStreamEmbed::loadM30_RDTG(const MP4::Container& container, std::vector<unsigned long long>& out,
                                          unsigned short& rate) {
  // RDTG records are bare 64-bit times without axes, hence swap64 in place of swap_xyzt.
  loadM29_RDTx<unsigned long long>(container, "RDTG", out, rate, &swap64);
}

// Resamples the gravity records to one per RDTG frame time, interpolating linearly between the two
// neighbours. The rate handed back is the one stored in RDTD, not that of the frames.
void AccelSensorStreamEmbed::loadM30_RDTD_with_RDTG(const MP4::Container& container,
                                                    std::vector<TopBottomCorrection>& out, unsigned short& rate) {
  std::vector<unsigned long long> frameTimes;
  unsigned short frameRate = 0;
  loadM30_RDTG(container, frameTimes, frameRate);
  if (frameTimes.empty()) {
    GLTK::Console::out(L"RDTD: No RDTG entries.\n");
    // Without frame times the gravity records are passed on as recorded, at their own spacing.
    loadM29_RDTD(container, out, rate);
    return;
  }
  std::vector<TopBottomCorrection> gravity;
  loadM29_RDTD(container, gravity, rate);
  out.clear();
  if (gravity.empty()) return;  // nothing to resample
  out.reserve(frameTimes.size());
  // The index is kept from one frame to the next, so both series are walked once. This relies on
  // times that do not decrease; for an earlier frame time it does not step back.
  size_t i = 0;
  for (const unsigned long long g : frameTimes) {
    while (i < gravity.size() && gravity[i].t < g) ++i;
    // Frames after the last gravity record repeat that record, so out still gets one entry per
    // frame time.
    if (i == gravity.size()) {
      GLTK::Console::out(L"RDTD: End of data : use %lld for %lld\n", static_cast<long long>(gravity.back().t),
                         static_cast<long long>(g));
      out.push_back(gravity.back());
      continue;
    }
    // There is no left neighbour yet: frames at or before the first record take it unchanged.
    if (i == 0) {
      out.push_back(gravity[0]);
      continue;
    }
    const TopBottomCorrection& a = gravity[i - 1];
    const TopBottomCorrection& b = gravity[i];
    // The scan stopped with a.t below a frame time and b.t not below it, so the two times differ
    // and span is not zero.
    const double span = static_cast<double>(static_cast<int64_t>(b.t - a.t));
    // With a.t = 1000, b.t = 1500 and g = 1200, r is 200 / 500 = 0.4, and an x going from 100 to
    // 200 becomes 140. A frame exactly on b gives r = 1 and thus b's own values.
    const double r = static_cast<double>(static_cast<int64_t>(g - a.t)) / span;
    if (!std::isfinite(r)) {
      out.push_back(a);
      continue;
    }
    TopBottomCorrection sample;
    sample.x = toInt16(a.x + (b.x - a.x) * r);
    sample.y = toInt16(a.y + (b.y - a.y) * r);
    sample.z = toInt16(a.z + (b.z - a.z) * r);
    sample.reserved = 0;
    // Gives back the frame time, 1000 + 500 * 0.4 = 1200 in the example, within the precision of a
    // double.
    sample.t = toTime(static_cast<double>(a.t) + span * r);
    out.push_back(sample);
  }
}

// Builds the same header and sample layout that load() reads from older recordings, so the code
// behind it need not know the generation. Compass and gravity records are paired by index, not by
// time.
bool AccelSensorStreamEmbed::loadM29(const MP4::Container& container, int frameRateClass) {
  clear();
  std::vector<Ecompass> compass;
  std::vector<TopBottomCorrection> gravity;
  unsigned short compassRate = 0, gravityRate = 0;
  loadM29_RDTC(container, compass, compassRate);
  loadM30_RDTD_with_RDTG(container, gravity, gravityRate);
  // Each gravity entry k needs compass[k]; surplus compass records are ignored, but too few would
  // be read past the end.
  if (compass.empty() || gravity.empty() || compass.size() < gravity.size()) {
    GLTK::Console::out(L"RDTC/RDTD is not enough size.\n");
    GLTK::Console::out(L"  RDTC:   %d\n", static_cast<int>(compass.size()));
    GLTK::Console::out(L"  RDTD/G: %d\n", static_cast<int>(gravity.size()));
    return false;
  }
  // header_[0] is a signed 32-bit word, so the count is held to what it can store.
  const size_t count = std::min<size_t>(gravity.size(), static_cast<size_t>(std::numeric_limits<int32_t>::max()));
  // clear() left the other words at zero, so axis() adds no offsets and skips the temperature
  // drift for these samples.
  header_[0] = static_cast<int32_t>(count);
  header_[1] = 100;
  header_[10] = frameRateClass;
  // Two samples per frame at the 15 fps class; a class that is neither is taken as one per frame.
  header_[11] = frameRateClass > 0 && frameRateClass <= 30 ? 30 / frameRateClass : 1;
  samples_.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    TAccelSensorInfo sample;
    // Changes sign and exchanges y and z: gravity (10, 20, 1000) is stored as (-10, -1000, -20).
    sample.x = negate16(gravity[k].x);
    sample.y = negate16(gravity[k].z);
    sample.z = negate16(gravity[k].y);
    sample.temperature = 20;
    // Needs x, y and z filled in first: it levels the compass field with them and then writes
    // sample.compass.
    calcOrientation(sample, compass[k]);
    samples_.push_back(sample);
  }
  detectReverse();
  detectReverseFront();
  return samples_.size() == count;
}

// Reads the older layout: twelve big-endian 32-bit header words, then the sample records. The
// result is true when exactly the number of samples in header_[0] was read; after a false result
// the samples that did arrive are still kept and scored.
bool AccelSensorStreamEmbed::load(int /*unused*/, GLTK::FileIO& file, bool filter, uint64_t payloadSize) {
  clear();
  if (payloadSize < 48) return false;
  uint8_t head[48];
  if (file.read(head, sizeof head) != static_cast<int64_t>(sizeof head)) return false;
  for (size_t w = 0; w < header_.size(); ++w) {
    uint32_t v;
    std::memcpy(&v, head + 4 * w, 4);
    header_[w] = static_cast<int32_t>(__builtin_bswap32(v));
  }
  // A negative count is taken as zero and so matches an empty stream at the end.
  const int64_t wanted = header_[0] > 0 ? header_[0] : 0;
  const uint64_t fits = (payloadSize - 48) / sizeof(TAccelSensorInfo);
  const int64_t readable = static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(wanted), fits));
  // The count and payload size are just claims at this point, so at most 1048576 records are
  // reserved up front; a longer stream grows the vector as data arrives.
  samples_.reserve(static_cast<size_t>(std::min<int64_t>(readable, 1 << 20)));

  constexpr int64_t kChunk = 4096;
  std::vector<uint8_t> chunk(kChunk * sizeof(TAccelSensorInfo));
  for (int64_t done = 0; done < readable;) {
    const int64_t units = std::min(kChunk, readable - done);
    const int64_t got = file.read(chunk.data(), static_cast<uint64_t>(units) * sizeof(TAccelSensorInfo));
    // Integer division drops a record cut off in the middle; a failed read counts as no records.
    const int64_t whole = got > 0 ? got / static_cast<int64_t>(sizeof(TAccelSensorInfo)) : 0;
    for (int64_t u = 0; u < whole; ++u) {
      const uint8_t* p = chunk.data() + u * sizeof(TAccelSensorInfo);
      uint16_t words[5];
      std::memcpy(words, p, sizeof words);
      TAccelSensorInfo sample;
      // The swap is done on the unsigned word and the sign applied afterwards, so bytes FF FE
      // become -2.
      sample.x = static_cast<int16_t>(byteSwap(words[0]));
      sample.y = static_cast<int16_t>(byteSwap(words[1]));
      sample.z = static_cast<int16_t>(byteSwap(words[2]));
      sample.compass = byteSwap(words[3]);
      sample.temperature = static_cast<int16_t>(byteSwap(words[4]));
      sample.reserved = 0;
      samples_.push_back(sample);
    }
    if (whole < units) break;  // the stream ends early
    done += units;
  }

  if (filter) {
    GLTK::Console::out(L"filtering acc.\n");
    std::array<std::vector<double>, 3> in, out;
    for (auto& series : in) series.reserve(samples_.size());
    for (const auto& s : samples_) {
      in[0].push_back(s.x);
      in[1].push_back(s.y);
      in[2].push_back(s.z);
    }
    std::array<std::thread, 3> workers;
    size_t started = 0;
    try {
      for (; started < workers.size(); ++started) {
        // started is captured by value because the loop goes on changing it. Each thread reads and
        // writes just the series of its own axis, so no lock is needed.
        workers[started] = std::thread([&in, &out, started] { filterForAcc(in[started], out[started]); });
      }
    } catch (const std::system_error& error) {
      // Threads already running must be joined before the exception leaves: they refer to the
      // local vectors, and destroying a joinable std::thread ends the program.
      for (size_t i = 0; i < started; ++i) workers[i].join();
      throw std::system_error(error.code(), "thread constructor failed");
    }
    for (auto& worker : workers) worker.join();
    // Relies on filterForAcc giving at least one output per input. Compass and temperature are
    // left unfiltered.
    for (size_t i = 0; i < samples_.size(); ++i) {
      samples_[i].x = toInt16(out[0][i]);
      samples_[i].y = toInt16(out[1][i]);
      samples_[i].z = toInt16(out[2][i]);
    }
  }

  // Runs after the filter, so the reversal scores come from the smoothed vectors.
  detectReverse();
  detectReverseFront();
  return static_cast<int64_t>(samples_.size()) == wanted;
}

bool AccelSensorStreamEmbed::load(const MP4::Container& container, bool filter) {
  const MP4::BOX* box = container.findFirst("moov.udta.RDT5");
  if (box == nullptr) {
    clear();
    return false;
  }
  GLTK::FileIO file(container.path(), 'r');
  if (!file.isOpen() || !file.seek_set(box->payloadStart())) {
    clear();
    return false;
  }
  // Hands over the claimed size, where loadM29_RDTx uses the available one: a file that ends early
  // is met as a short read, and the samples before the end are kept.
  return load(0, file, filter, MP4::payloadSpan(*box, file.length()).claimed);
}
