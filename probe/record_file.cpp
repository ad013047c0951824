#include "probe/record_file.h"

#include <charconv>
#include <string_view>

#include "gltk/file_io.h"
#include "probe/json_text.h"

namespace RecordFile {
namespace {

// Text is handed to the file in pieces of about this size, so that an hour of gyroscope samples does
// not become one string of a hundred megabytes (and a minute's does not touch a megabyte of fresh
// memory).
constexpr size_t kPiece = size_t{64} << 10;

// Numbers go straight into the text (C-locale forms, no stream per number): a minute of gyroscope
// samples is some forty thousand of them, and a report should not wait on their formatting.
class Text {
public:
  Text() { text_.reserve(kPiece + 4096); }
  void add(std::string_view piece) { text_.append(piece); }
  void add(float value) { addWith([value](char* first, char* last) { return ProbeJson::appendNumber(first, last, value); }); }
  void add(int16_t value) { addInteger(value); }
  void add(unsigned long long value) { addInteger(value); }
  size_t size() const { return text_.size(); }
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

private:
  template <typename Format>
  void addWith(Format format) {
    char buffer[32];
    text_.append(buffer, format(buffer, buffer + sizeof buffer));
  }
  template <typename Integer>
  void addInteger(Integer value) {
    addWith([value](char* first, char* last) { return std::to_chars(first, last, value).ptr; });
  }
  std::string text_;
};

template <typename T>
bool write(const std::wstring& path, const std::vector<T>& records, const std::vector<float>* yaw) {
  bool written = true;
  const bool opened = GLTK::FileIO::open_w_over(path, [&](GLTK::FileIO& file) {
    Text out;
    const auto flush = [&] {
      if (file.write(out.text().data(), out.size()) != static_cast<int64_t>(out.size())) written = false;
      out.clear();
    };
    out.add("[");
    for (size_t i = 0; i < records.size(); ++i) {
      const T& r = records[i];
      out.add("{\"x\":");
      out.add(r.x);
      out.add(",\"y\":");
      out.add(r.y);
      out.add(",\"z\":");
      out.add(r.z);
      if (yaw != nullptr && i < yaw->size()) {
        out.add(",\"yaw\":");
        out.add((*yaw)[i]);
      }
      out.add(",\"timestamp\":");
      out.add(static_cast<unsigned long long>(r.t));
      out.add("}");
      if (i + 1 < records.size()) out.add(",\n");
      if (out.size() >= kPiece) flush();
    }
    out.add("]\n");
    flush();
  });
  return opened && written;
}

}  // namespace

bool dumpXYZT(const std::wstring& path, const std::vector<AccelSensorStreamEmbed::TopBottomCorrection>& records,
              const std::vector<float>* yaw) {
  return write(path, records, yaw);
}
bool dumpXYZT(const std::wstring& path, const std::vector<AccelSensorStreamEmbed::Gyro>& records) {
  return write(path, records, nullptr);
}
bool dumpXYZT(const std::wstring& path, const std::vector<AccelSensorStreamEmbed::Ecompass>& records) {
  return write(path, records, nullptr);
}

}  // namespace RecordFile
