// The scoped file handle every file-touching class uses: one POSIX descriptor, closed when the handle
// goes out of scope, with a running byte position and the system's messages for failed opens and seeks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace GLTK {

class FileIO {
public:
  // 'r' read-only, 'w' create or truncate (0644) for writing, 'a' read-write on an existing file; any
  // other letter opens read-only. A failed open prints "open(%ls, '%c') failed.\n" and leaves the
  // handle closed.
  FileIO(const std::wstring& path, char mode);
  virtual ~FileIO();
  FileIO(const FileIO&) = delete;
  FileIO& operator=(const FileIO&) = delete;

  bool isOpen() const { return descriptor_ > 0; }
  int descriptor() const { return descriptor_; }
  const std::wstring& path() const { return path_; }
  char mode() const { return mode_; }
  uint64_t position() const { return *position_; }

  // File size from the descriptor's status; 0 when not open or on failure.
  uint64_t length() const;
  // Bytes transferred, -1 when not open or on a system error; the position advances by the count.
  // Short counts happen only at the end of the file (reads) or when the disk is full (writes).
  int64_t read(void* bytes, uint64_t count);
  int64_t write(const void* bytes, uint64_t count);
  bool seek_set(uint64_t offset);
  bool seek_cur(int64_t delta);
  // Copies count bytes from here to the destination's position in 64 KiB pieces; returns the bytes
  // written, which callers compare with count.
  uint64_t copyTo(FileIO& destination, uint64_t count);

  using Action = std::function<void(FileIO&)>;
  // Open a temporary handle, run the action on it, close it. False when the open failed.
  static bool open(const std::wstring& path, const Action& action);
  static bool open_w(const std::wstring& path, const Action& action);
  // open_w for a file that is written whole from its start: an existing file keeps its bytes until the
  // action returns and is then cut to the position reached. A file system may flush a file that was
  // truncated to nothing and written again when it is closed (ext4 does, against lost renames), and
  // that wait costs a short run more than its writing. False also when the file cannot be cut.
  static bool open_w_over(const std::wstring& path, const Action& action);
  static bool open_a(const std::wstring& path, const Action& action);
  static bool exist(const std::wstring& path);
  static bool rename(const std::wstring& from, const std::wstring& to);
  static bool unlink(const std::wstring& path);

protected:
  // A second handle on the same open descriptor, which it does not own (see MP4::BinFile). The two share
  // one position as they share the descriptor's offset: a read, write or seek through either moves both,
  // so a caller may hand a view to a parser and go on with its own handle from wherever the parser left
  // it. The owner must outlive the view.
  struct Share {};
  FileIO(Share, const FileIO& owner);

private:
  int descriptor_ = 0;  // 0 means "not open"
  bool owns_ = true;
  std::wstring path_;
  char mode_;
  uint64_t ownPosition_ = 0;
  uint64_t* position_ = &ownPosition_;  // the owner's, in a view
};

}  // namespace GLTK
