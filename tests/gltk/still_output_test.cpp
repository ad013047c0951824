// JPEG / PNG output of the bound frame buffer (read back with libjpeg-turbo and libpng), the file,
// stream and socket writers, and the TCP sockets.
#include <gtest/gtest.h>

#include <png.h>
#include <turbojpeg.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "gl_fixture.h"
#include "gltk/frame_buffer.h"
#include "gltk/still_image.h"
#include "gltk/tcp_socket.h"
#include "gltk/texture.h"

namespace {

using namespace GLTK;

constexpr uint32_t kLoopback = 0x7F000001;

struct Decoded {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  // Rows are packed without padding: at(10, 7) in a picture 64 wide starts at byte (7 * 64 + 10) *
  // 4 = 1832. Nothing checks the range, so a test has to know that rgba is filled before it calls
  // this. The channels come back as int so that a failed comparison prints numbers, not
  // characters.
  std::array<int, 4> at(int x, int y) const {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

// A failed decode shows as an empty rgba; width and height may still be set when only the header
// could be read.
Decoded decodeJPEG(const std::vector<uint8_t>& data) {
  Decoded d;
  tjhandle handle = tjInitDecompress();
  int subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(handle, data.data(), data.size(), &d.width, &d.height, &subsampling, &colourspace) == 0) {
    d.rgba.resize(static_cast<size_t>(d.width) * d.height * 4);
    // The pitch of 0 means rows of exactly width * 4 bytes, the layout that Decoded::at() counts
    // on.
    if (tjDecompress2(handle, data.data(), data.size(), d.rgba.data(), d.width, 0, d.height, TJPF_RGBA, 0) != 0)
      d.rgba.clear();
  }
  tjDestroy(handle);
  return d;
}

Decoded decodePNG(const std::vector<uint8_t>& data) {
  Decoded d;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return d;
  // The format has to be set before PNG_IMAGE_SIZE is used, because the macro works out the bytes
  // per pixel from it. RGBA makes the result comparable with decodeJPEG().
  image.format = PNG_FORMAT_RGBA;
  d.width = static_cast<int>(image.width);
  d.height = static_cast<int>(image.height);
  d.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, d.rgba.data(), 0, nullptr)) d.rgba.clear();
  return d;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// 64 × 32: red everywhere except the first 8 rows read back (GL rows 0 … 7), which are blue.
class StillOutputTest : public GLFixture {
protected:
  void SetUp() override {
    GLFixture::SetUp();
    target_ = std::make_unique<Texture>(GL_TEXTURE0, Vector2i{64, 32}, nullptr, GL_RGBA, GL_UNSIGNED_BYTE, GL_LINEAR,
                                        GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
    fb_ = std::make_unique<FrameBuffer>();
    // The frame buffer is bound before the texture is attached and stays bound, since the tests
    // read back whatever is bound at that moment.
    fb_->bind();
    target_->attach();
    glViewport(0, 0, 64, 32);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // glClear ignores the viewport but obeys the scissor box, so the box is what confines the blue
    // clear to 8 rows. It is switched off again because the setting would otherwise clip later
    // drawing.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 64, 8);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("still-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Members are destroyed in reverse order, so the frame buffer goes before the texture attached
  // to it.
  std::unique_ptr<Texture> target_;
  std::unique_ptr<FrameBuffer> fb_;
  std::filesystem::path dir_;
};

// GL hands back its bottom row first, and the encoders keep that order: picture rows 0 and 7 are
// blue, and row 31 is red. A flip anywhere on the way would swap the colours.
TEST_F(StillOutputTest, JpegAndPngHoldTheFrameWithTheFirstRowReadOnTop) {
  const Decoded png = decodePNG(saveToData({64, 32}, StillType::kPNG, 1.0f));
  ASSERT_EQ(png.width, 64);
  ASSERT_EQ(png.height, 32);
  ASSERT_FALSE(png.rgba.empty());
  EXPECT_EQ(png.at(10, 0), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(png.at(10, 7), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(png.at(63, 31), (std::array<int, 4>{255, 0, 0, 255}));

  const Decoded jpeg = decodeJPEG(saveToData({64, 32}, StillType::kJPEG, 0.9f));
  ASSERT_EQ(jpeg.width, 64);
  ASSERT_FALSE(jpeg.rgba.empty());
  // JPEG is lossy, so the colours are only bounded, and rows 2 and 25 are used because they lie
  // clear of the colour edge at row 8.
  EXPECT_LT(jpeg.at(10, 2)[0], 40);
  EXPECT_GT(jpeg.at(10, 2)[2], 200);
  EXPECT_GT(jpeg.at(10, 25)[0], 200);
  EXPECT_LT(jpeg.at(10, 25)[2], 40);

  EXPECT_TRUE(saveToData({64, 32}, 5, 1.0f).empty());  // no such file type
  EXPECT_TRUE(saveToData({0, 32}, StillType::kJPEG, 1.0f).empty());
}

TEST_F(StillOutputTest, QualityFactorSetsTheJpegQuality) {
  // A noisy picture so that the quality shows in the size.
  std::vector<uint8_t> noise(64 * 32 * 4);
  // The bytes are computed from the index, so each run compresses the same picture and the sizes
  // can be compared.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  const RGBAView view{noise.data(), 64, 32, 64 * 4};
  const size_t low = encodeJPEG(view, 0.2f).size(), high = encodeJPEG(view, 0.9f).size();
  EXPECT_GT(low, 0u);
  EXPECT_LT(low, high);
  // Out-of-range factors are held at the ends instead of failing.
  EXPECT_EQ(encodeJPEG(view, 7.0f).size(), encodeJPEG(view, 1.0f).size());
  EXPECT_EQ(encodeJPEG(view, -1.0f).size(), encodeJPEG(view, 0.0f).size());
  // A row needs 64 * 4 = 256 bytes, so a stride of 10 is refused with an empty result.
  EXPECT_TRUE(encodeJPEG(RGBAView{noise.data(), 64, 32, 10}, 0.5f).empty());  // stride shorter than a row
}

TEST_F(StillOutputTest, SaveToFileChoosesPngByTheLastFourCharacters) {
  // The three names cover mixed case (".PnG" still means PNG), an ending of four letters without a
  // dot ("jpeg"), and a ".png" that is not at the end, which must give a JPEG.
  const auto png = dir_ / "frame.PnG", jpeg = dir_ / "frame.jpeg", jpg = dir_ / "frame.png.jpg";
  ASSERT_TRUE(target_->saveToFile(png.wstring(), 0.8f));
  ASSERT_TRUE(target_->saveToFile(jpeg.wstring(), 0.8f));
  ASSERT_TRUE(target_->saveToFile(jpg.wstring(), 0.8f));
  // A PNG starts with 0x89 'P' and a JPEG with 0xFF 0xD8, so one byte of each file tells the
  // formats apart whatever the name says.
  EXPECT_EQ(readAll(png)[1], 'P');
  EXPECT_EQ(readAll(jpeg)[0], 0xFF);
  EXPECT_EQ(readAll(jpg)[1], 0xD8);
  EXPECT_EQ(decodePNG(readAll(png)).at(0, 0), (std::array<int, 4>{0, 0, 255, 255}));
  // No directory, no file, and nothing left behind.
  EXPECT_FALSE(target_->saveToFile((dir_ / "missing" / "x.png").wstring(), 0.8f));
  EXPECT_FALSE(target_->saveToFile(L"", 0.8f));
  // Just the three files saved above are there, so neither failed save created one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 3);
}

TEST_F(StillOutputTest, SaveToStreamWritesTheWholeJpeg) {
  FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(target_->saveToStream(stream, 0.8f));
  // The save leaves the stream open and positioned after the last byte, so in a fresh temporary
  // file the position is the length of the JPEG.
  const long length = std::ftell(stream);
  std::rewind(stream);
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), stream), bytes.size());
  std::fclose(stream);
  EXPECT_EQ(decodeJPEG(bytes).width, 64);
  EXPECT_FALSE(target_->saveToStream(nullptr, 0.8f));
}

TEST_F(StillOutputTest, SaveToSocketSendsOneJpegToTheServer) {
  // Port 0 lets the system pick a free port, which port() then reports.
  TCPServerSocket server(kLoopback, 0);
  ASSERT_TRUE(server.isOpen());
  ASSERT_NE(server.port(), 0);
  std::vector<uint8_t> received;
  // The peer reads on its own thread while the main thread sends, so the send cannot stall on a
  // full socket buffer with nobody reading.
  std::thread peer([&] {
    auto connection = server.accept();
    if (!connection) return;
    uint8_t buffer[4096];
    long n;
    while ((n = connection->read(buffer, sizeof buffer)) > 0) received.insert(received.end(), buffer, buffer + n);
  });
  TCPSocket client(kLoopback, server.port());
  ASSERT_TRUE(client.isOpen());
  const int sent = target_->saveToSocket(client, 0.8f);
  // Closing the client is what ends the peer's read loop, so it has to come before join(). The
  // join in turn has to come before received is looked at, as the thread fills it without a lock.
  client.close();
  peer.join();
  ASSERT_GT(sent, 0);
  EXPECT_EQ(received.size(), static_cast<size_t>(sent));
  EXPECT_EQ(decodeJPEG(received).height, 32);
}

TEST(TCPSocketTest, WritingToAPeerThatLeftFailsWithoutASignal) {
  TCPServerSocket server(kLoopback, 0);
  ASSERT_TRUE(server.isOpen());
  TCPSocket client;
  ASSERT_TRUE(client.connect(kLoopback, server.port()));
  server.accept().reset();  // accepted and closed at once
  const std::vector<uint8_t> block(1 << 16, 0x55);
  long result = 0;
  // The first writes can succeed, because the system only buffers them and learns of the closed
  // peer a little later. The loop therefore offers up to 64 blocks of 64 KiB, 4 MiB in all, and
  // stops at the first failure.
  for (int i = 0; i < 64 && result >= 0; ++i) result = client.write(block.data(), block.size());
  EXPECT_LT(result, 0);  // EPIPE or ECONNRESET, and the process is still here
  EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
}

TEST(TCPSocketTest, AFailedConnectLeavesAnUnconnectedDescriptor) {
  uint16_t port = 0;
  {
    // Binding and releasing a port yields a number that was free a moment ago, so the connect
    // below should be refused.
    TCPServerSocket probe(kLoopback, 0);
    port = probe.port();
  }  // closed again: nobody listens there now
  TCPSocket client;
  EXPECT_FALSE(client.connect(kLoopback, port));
  // A connect without a time-out keeps the descriptor open after a failure, unlike the variant
  // with a time-out tested further down.
  EXPECT_TRUE(client.isOpen());
  const char byte = 'x';
  EXPECT_LT(client.write(&byte, 1), 0);
  client.close();
  EXPECT_FALSE(client.isOpen());
  // After close() the peer address reads as zero instead of keeping an old endpoint.
  EXPECT_EQ(client.peer().sin_port, 0);
  // Binding a port in use fails and leaves the server closed.
  TCPServerSocket first(kLoopback, 0);
  TCPServerSocket second;
  EXPECT_FALSE(second.bind(kLoopback, first.port()));
  EXPECT_FALSE(second.isOpen());
}

}  // namespace

// A listener whose queue of finished handshakes is full: the system drops further connection requests,
// so a client waits as it would for an address that does not answer (the system retries for minutes).
class UnansweringListener {
public:
  // Listening again with a backlog of 0 shrinks the queue, and the fillers then take up what room
  // is left, as nobody accepts them. Their limit of 1000 ms each keeps the constructor from
  // hanging when one gets no answer.
  UnansweringListener() {
    server_.bind(kLoopback, 0);
    ::listen(server_.descriptor(), 0);
    for (auto& filler : fillers_) filler.connect(kLoopback, server_.port(), 1000);
  }
  uint16_t port() const { return server_.port(); }

private:
  TCPServerSocket server_;
  // The fillers are members so that their connections live as long as the listener; closing them
  // earlier could free the queue.
  TCPSocket fillers_[2];
};

TEST(TCPSocketTest, AConnectWithATimeOutGivesUpOnAnAddressThatDoesNotAnswer) {
  UnansweringListener silent;
  TCPSocket client;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.connect(kLoopback, silent.port(), 300));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(errno, ETIMEDOUT);
  // The bound is 50 ms below the requested 300 ms to allow for timer tolerance; the upper bound
  // shows that the wait was not left to the system's own retries.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(3));
  EXPECT_FALSE(client.isOpen());  // nothing is sent to a connection that might still complete

  // An endpoint that answers, and one that refuses, are told at once.
  TCPServerSocket listening(kLoopback, 0);
  // The same object connects again after its descriptor was closed, so connect() has to open a new
  // one. No accept() is needed, because the system finishes the handshake for a listening socket.
  EXPECT_TRUE(client.connect(kLoopback, listening.port(), 300));
  EXPECT_TRUE(client.isOpen());
  const char byte = 'x';
  EXPECT_EQ(client.write(&byte, 1), 1);  // blocking again after the connect
  uint16_t closed = 0;
  {
    TCPServerSocket probe(kLoopback, 0);
    closed = probe.port();
  }
  // The client is still connected here, so this also covers replacing a live connection. The
  // refusal comes back as ECONNREFUSED, not as a time-out, and the descriptor ends up closed.
  EXPECT_FALSE(client.connect(kLoopback, closed, 300));
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_FALSE(client.isOpen());
}
