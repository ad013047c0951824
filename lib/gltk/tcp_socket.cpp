// BSD sockets behind GLTK::TCPSocket.
#include "gltk/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace GLTK {
namespace {

sockaddr_in endpoint(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  return a;
}

int newStreamSocket() {
  // SOCK_CLOEXEC keeps the descriptor from being inherited by programs the process starts.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#ifdef SO_NOSIGPIPE
  if (fd >= 0) {
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof(one));
  }
#endif
  return fd;
}

}  // namespace

// The result of connect is dropped, and isOpen() cannot stand in for it: a refused connection
// still leaves a descriptor.
TCPSocket::TCPSocket(uint32_t address, uint16_t port) { connect(address, port); }

TCPSocket::TCPSocket(int descriptor, const sockaddr_in& peer) : descriptor_(descriptor), peer_(peer) {}

TCPSocket::~TCPSocket() { close(); }

bool TCPSocket::connect(uint32_t address, uint16_t port) {
  close();
  descriptor_ = newStreamSocket();
  if (descriptor_ < 0) return false;
  peer_ = endpoint(address, port);
  int result;
  do {
    result = ::connect(descriptor_, reinterpret_cast<const sockaddr*>(&peer_), sizeof(peer_));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool TCPSocket::connect(uint32_t address, uint16_t port, int timeoutMilliseconds) {
  close();
  descriptor_ = newStreamSocket();
  if (descriptor_ < 0) return false;
  peer_ = endpoint(address, port);
  const int flags = ::fcntl(descriptor_, F_GETFL);
  bool connected = false;
  // In non-blocking mode connect returns at once with EINPROGRESS, which lets poll below carry the
  // time limit.
  if (flags >= 0 && ::fcntl(descriptor_, F_SETFL, flags | O_NONBLOCK) == 0) {
    if (::connect(descriptor_, reinterpret_cast<const sockaddr*>(&peer_), sizeof(peer_)) == 0) {
      connected = true;
    } else if (errno == EINPROGRESS) {
      pollfd waiting{descriptor_, POLLOUT, 0};
      int ready;
      do {
        ready = ::poll(&waiting, 1, timeoutMilliseconds);
      } while (ready < 0 && errno == EINTR);
      if (ready == 0) {
        errno = ETIMEDOUT;
      } else if (ready > 0) {
        int error = 0;
        socklen_t length = sizeof(error);
        // POLLOUT also fires when the attempt has failed, so SO_ERROR decides. A refused
        // connection yields ECONNREFUSED here, which is copied to errno for the caller.
        if (::getsockopt(descriptor_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
          connected = true;
        } else if (error != 0) {
          errno = error;
        }
      }
    }
  }
  // The original flags come back so that read and write block again; if that fails, the connection
  // counts as failed too.
  if (connected && ::fcntl(descriptor_, F_SETFL, flags) == 0) return true;
  close();  // keeps errno
  return false;
}

void TCPSocket::close() {
  // Closing twice does nothing the second time, so the destructor and every new connect or bind
  // can call this unconditionally.
  if (descriptor_ >= 0) {
    const int saved = errno;  // callers report the error of the failed operation, not of close
    ::close(descriptor_);
    errno = saved;
  }
  descriptor_ = -1;
  peer_ = sockaddr_in{};
}

// A result of 0 for a nonzero size means the peer has closed its sending side.
long TCPSocket::read(void* buffer, size_t size) { return static_cast<long>(::recv(descriptor_, buffer, size, 0)); }

long TCPSocket::write(const void* data, size_t length) {
  // Linux has no per-socket SO_NOSIGPIPE; the per-call flag does the same.
#ifdef MSG_NOSIGNAL
  constexpr int kFlags = MSG_NOSIGNAL;
#else
  constexpr int kFlags = 0;
#endif
  return static_cast<long>(::send(descriptor_, data, length, kFlags));
}

// A failed bind closes the descriptor, so isOpen() tells whether the constructor succeeded.
TCPServerSocket::TCPServerSocket(uint32_t address, uint16_t port) { bind(address, port); }

bool TCPServerSocket::bind(uint32_t address, uint16_t port) {
  close();
  descriptor_ = newStreamSocket();
  if (descriptor_ < 0) return false;
  // Has to be set before bind; it lets a restarted server take its port while old connections
  // linger in TIME_WAIT.
  const int one = 1;
  ::setsockopt(descriptor_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  // For a listener peer_ holds the requested local address. A requested port 0 stays 0 in it,
  // which is why port() asks the system.
  peer_ = endpoint(address, port);
  if (::bind(descriptor_, reinterpret_cast<const sockaddr*>(&peer_), sizeof(peer_)) != 0 ||
      ::listen(descriptor_, 128) != 0) {
    // close() preserves errno, so the caller sees the error of bind or listen.
    close();
    return false;
  }
  return true;
}

uint16_t TCPServerSocket::port() const {
  sockaddr_in bound{};
  socklen_t length = sizeof(bound);
  if (descriptor_ < 0 || ::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
  return ntohs(bound.sin_port);
}

std::unique_ptr<TCPSocket> TCPServerSocket::accept() {
  sockaddr_in peer{};
  socklen_t length = sizeof(peer);
  int fd;
  do {
    // Accepted descriptors do not pass through newStreamSocket, so close-on-exec is requested
    // again here.
    fd = ::accept4(descriptor_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  // The new object owns the descriptor and closes it when destroyed.
  return std::make_unique<TCPSocket>(fd, peer);
}

}  // namespace GLTK
