/*
 * Frames requests for sway's socket and splits what comes back into messages. encodeIpcMessage
 * writes the magic, the length and the type, then the payload. IpcFrameReader buffers incoming
 * bytes, hands out whole frames and fails for good on a bad magic or an oversized length.
 * SwayIpcConnection owns the socket and one reader: request sends a frame, then waitForMessage
 * polls until a deadline, feeding bytes through readAvailable and dropping event frames until the
 * reply comes. The event side calls readAvailable and nextMessage itself, so both paths share the
 * reader's buffer.
 */
#include "platform/sway/SwayIpc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace vexilo::platform::sway {

namespace {

// Copies the number's bytes as they lie in memory, which gives the host byte order the header
// uses.
void appendNumber(std::string& out, std::uint32_t value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.append(bytes, sizeof value);
}

// The bytes sit at an offset into a string that need not be aligned for a 32-bit load, so they are
// copied rather than cast.
std::uint32_t readNumber(const char* bytes) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a compositor that went away must not kill us with SIGPIPE.
    ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // A partial send leaves the rest in `bytes` for the next round; an interrupted call is
    // retried, and any other error or a zero write is a failure.
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::string encodeIpcMessage(std::uint32_t type, std::string_view payload) {
  // Magic (6 bytes), length (4), type (4): 14 bytes, kIpcHeaderSize, so an empty payload encodes
  // to exactly 14 bytes.
  std::string out(kIpcMagic);
  appendNumber(out, static_cast<std::uint32_t>(payload.size()));
  appendNumber(out, type);
  out.append(payload);
  return out;
}

void IpcFrameReader::feed(std::string_view bytes) {
  // After a failure the stream is dropped unread, so a failed reader's buffer stops growing.
  if (failed_) {
    return;
  }
  buffer_.append(bytes);
}

std::optional<IpcMessage> IpcFrameReader::next() {
  if (failed_) {
    return std::nullopt;
  }
  // Bytes before start_ belong to messages already handed out.
  std::size_t available = buffer_.size() - start_;
  if (available < kIpcHeaderSize) {
    // A wrong magic is told as soon as its bytes are in.
    std::size_t seen = std::min(available, kIpcMagic.size());
    if (std::string_view(buffer_).substr(start_, seen) != kIpcMagic.substr(0, seen)) {
      failed_ = true;
    }
    return std::nullopt;
  }
  const char* header = buffer_.data() + start_;
  if (std::string_view(header, kIpcMagic.size()) != kIpcMagic) {
    failed_ = true;
    return std::nullopt;
  }
  // The length sits at offset 6 and the type at offset 10.
  std::uint32_t length = readNumber(header + kIpcMagic.size());
  std::uint32_t type = readNumber(header + kIpcMagic.size() + 4);
  // Checked before waiting for the payload, so a huge claimed length is never buffered for.
  if (length > kIpcMaxPayload) {
    failed_ = true;
    return std::nullopt;
  }
  // The header stays in the buffer and is read again on the next call, once more bytes came.
  if (available - kIpcHeaderSize < length) {
    return std::nullopt;
  }
  IpcMessage message;
  message.type = type;
  message.payload = buffer_.substr(start_ + kIpcHeaderSize, length);
  start_ += kIpcHeaderSize + length;
  // Consumed bytes go once they are the larger part, so that a stream of
  // events does not grow the buffer without bound nor copy it every time.
  if (start_ > buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return message;
}

std::optional<SwayIpcConnection> SwayIpcConnection::connect(const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for a terminating NUL; the zeroed address supplies it.
  if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) {
    return std::nullopt;
  }
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    return std::nullopt;
  }
  int status = 0;
  do {
    status = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (status != 0 && errno == EINTR);
  if (status != 0) {
    return std::nullopt;
  }
  return SwayIpcConnection(std::move(fd));
}

IpcStatus SwayIpcConnection::readAvailable() {
  char chunk[16384];
  for (;;) {
    // Reads until the socket is empty; a zero-byte read means the peer hung up.
    ssize_t got = ::recv(fd_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (got > 0) {
      reader_.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
      if (reader_.failed()) {
        return IpcStatus::protocol;
      }
      continue;
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return IpcStatus::ok;
    }
    return IpcStatus::closed;
  }
}

IpcStatus SwayIpcConnection::waitForMessage(IpcMessage& message) {
  // One deadline for the whole wait, so events that keep arriving do not extend it.
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyTimeoutMilliseconds);
  for (;;) {
    if (std::optional<IpcMessage> ready = reader_.next()) {
      message = std::move(*ready);
      return IpcStatus::ok;
    }
    if (reader_.failed()) {
      return IpcStatus::protocol;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return IpcStatus::timeout;
    }
    pollfd p{fd_.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      // A poll error is taken as a lost connection.
      return ready == 0 ? IpcStatus::timeout : IpcStatus::closed;
    }
    IpcStatus read = readAvailable();
    if (read != IpcStatus::ok) {
      // Messages that arrived with the hang-up still count.
      if (read == IpcStatus::closed) {
        if (std::optional<IpcMessage> last = reader_.next()) {
          message = std::move(*last);
          return IpcStatus::ok;
        }
      }
      return read;
    }
  }
}

IpcStatus SwayIpcConnection::request(IpcType type, std::string_view payload, std::string& reply) {
  // The length must fit the header's 32 bits and stay within what a reader accepts.
  if (payload.size() > kIpcMaxPayload) {
    return IpcStatus::protocol;
  }
  if (!sendAll(fd_.get(), encodeIpcMessage(static_cast<std::uint32_t>(type), payload))) {
    return IpcStatus::closed;
  }
  for (;;) {
    IpcMessage message;
    IpcStatus status = waitForMessage(message);
    if (status != IpcStatus::ok) {
      return status;
    }
    // An event on a connection that subscribed; the reply is still to come.
    if ((message.type & kIpcEventBit) != 0) {
      continue;
    }
    // A reply of another type means the replies are out of step with the requests.
    if (message.type != static_cast<std::uint32_t>(type)) {
      return IpcStatus::protocol;
    }
    reply = std::move(message.payload);
    return IpcStatus::ok;
  }
}

}  // namespace vexilo::platform::sway
