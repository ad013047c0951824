// The minimal IPv4 TCP client of the preview stream, and a listening variant for tools and tests.
// Writes never raise SIGPIPE: a viewer that went away is an error return, not a dead process.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace GLTK {

class TCPSocket {
public:
  TCPSocket() = default;
  // Connects at once (see connect).
  TCPSocket(uint32_t address, uint16_t port);
  // Takes over an accepted connection.
  TCPSocket(int descriptor, const sockaddr_in& peer);
  virtual ~TCPSocket();
  TCPSocket(const TCPSocket&) = delete;
  TCPSocket& operator=(const TCPSocket&) = delete;

  // address is host order (a.b.c.d = a << 24 | b << 16 | c << 8 | d). Closes any open descriptor first.
  // A failed connect leaves the new descriptor open but unconnected (later writes fail); errno tells why.
  bool connect(uint32_t address, uint16_t port);
  // The same, given up after `timeoutMilliseconds` (errno ETIMEDOUT) instead of the system's
  // minutes-long wait for an address that does not answer; a failed connect closes the descriptor.
  bool connect(uint32_t address, uint16_t port, int timeoutMilliseconds);
  void close();
  bool isOpen() const { return descriptor_ >= 0; }
  int descriptor() const { return descriptor_; }
  const sockaddr_in& peer() const { return peer_; }

  // One receive / one send; the system's result (-1 with errno on failure). No retry of short sends.
  long read(void* buffer, size_t size);
  long write(const void* data, size_t length);

protected:
  int descriptor_ = -1;
  sockaddr_in peer_{};
};

class TCPServerSocket : public TCPSocket {
public:
  TCPServerSocket() = default;
  TCPServerSocket(uint32_t address, uint16_t port);

  // socket, bind, listen (backlog 128); on failure the descriptor is closed. Port 0 picks a free port.
  bool bind(uint32_t address, uint16_t port);
  // The bound port in host order (useful after binding port 0).
  uint16_t port() const;
  // A connection, or none when accept failed.
  std::unique_ptr<TCPSocket> accept();
};

}  // namespace GLTK
