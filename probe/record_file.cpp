#include "probe/record_file.h"

#include <locale>
#include <sstream>

#include "gltk/file_io.h"
#include "probe/json_text.h"

namespace RecordFile {
namespace {

// Text is handed to the file in pieces of about this size, so that an hour of gyroscope samples does
// not become one string of a hundred megabytes.
constexpr size_t kPiece = size_t{1} << 20;

void put(std::ostringstream& out, int16_t value) { out << value; }
void put(std::ostringstream& out, float value) { out << ProbeJson::number(value); }

template <typename T>
bool write(const std::wstring& path, const std::vector<T>& records, const std::vector<float>* yaw) {
  bool written = true;
  const bool opened = GLTK::FileIO::open_w(path, [&](GLTK::FileIO& file) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    const auto flush = [&] {
      const std::string text = out.str();
      if (file.write(text.data(), text.size()) != static_cast<int64_t>(text.size())) written = false;
      out.str({});
    };
    out << '[';
    for (size_t i = 0; i < records.size(); ++i) {
      const T& r = records[i];
      out << "{\"x\":";
      put(out, r.x);
      out << ",\"y\":";
      put(out, r.y);
      out << ",\"z\":";
      put(out, r.z);
      if (yaw != nullptr && i < yaw->size()) out << ",\"yaw\":" << ProbeJson::number((*yaw)[i]);
      out << ",\"timestamp\":" << static_cast<unsigned long long>(r.t) << '}';
      if (i + 1 < records.size()) out << ",\n";
      if (out.tellp() >= static_cast<std::streamoff>(kPiece)) flush();
    }
    out << "]\n";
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
