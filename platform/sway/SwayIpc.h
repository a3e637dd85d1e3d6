// sway's IPC protocol (i3's, extended): "i3-ipc", the payload's length and
// the message type as 32-bit numbers in the host's byte order, then the
// payload, JSON. Every byte from the socket is outside input: frames are
// decoded with their length checked before anything is buffered for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/UniqueFd.h"

namespace vexilo::platform::sway {

inline constexpr std::string_view kIpcMagic = "i3-ipc";
inline constexpr std::size_t kIpcHeaderSize = 14;
// get_inputs of a seat with dozens of devices is tens of kilobytes; the
// largest replies we ask for are the configuration text and the tree, about
// two kilobytes a window (a thousand windows fit twice over). Anything larger
// is a peer we do not understand, not a reply to buffer.
inline constexpr std::uint32_t kIpcMaxPayload = 4 * 1024 * 1024;

enum class IpcType : std::uint32_t {
  runCommand = 0,
  getWorkspaces = 1,
  subscribe = 2,
  getOutputs = 3,
  getTree = 4,
  getConfig = 9,
  getInputs = 100,
};
// Events carry the high bit: "workspace" is event 0, "window" 3, "input" 21.
inline constexpr std::uint32_t kIpcEventBit = 0x80000000u;
inline constexpr std::uint32_t kIpcWorkspaceEvent = kIpcEventBit | 0u;
inline constexpr std::uint32_t kIpcWindowEvent = kIpcEventBit | 3u;
inline constexpr std::uint32_t kIpcInputEvent = kIpcEventBit | 21u;

struct IpcMessage {
  std::uint32_t type = 0;
  std::string payload;
};

// The header and payload of one message.
std::string encodeIpcMessage(std::uint32_t type, std::string_view payload);

// Splits a byte stream into messages. Once it has seen a bad frame (wrong
// magic, a length over the limit) it stays failed: the stream can no longer
// be resynchronised.
class IpcFrameReader {
 public:
  void feed(std::string_view bytes);
  // The next complete message, if one is buffered.
  std::optional<IpcMessage> next();
  bool failed() const { return failed_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;
  bool failed_ = false;
};

enum class IpcStatus { ok, unreachable, closed, protocol, timeout };

// One connection to the compositor's socket.
class SwayIpcConnection {
 public:
  // How long a request may wait for its reply: a compositor that stopped
  // answering must not freeze the indicator's loop for good.
  static constexpr int kReplyTimeoutMilliseconds = 2000;

  static std::optional<SwayIpcConnection> connect(const std::string& socketPath);

  // Sends a request and waits for its reply, leaving events aside. Fails on
  // a reply of another type.
  IpcStatus request(IpcType type, std::string_view payload, std::string& reply);

  // For the event connection: reads what the socket has without blocking
  // and hands out the complete messages. `closed` once the peer hung up.
  IpcStatus readAvailable();
  std::optional<IpcMessage> nextMessage() { return reader_.next(); }

  int fileDescriptor() const { return fd_.get(); }

 private:
  explicit SwayIpcConnection(UniqueFd fd) : fd_(std::move(fd)) {}
  IpcStatus waitForMessage(IpcMessage& message);

  UniqueFd fd_;
  IpcFrameReader reader_;
};

}  // namespace vexilo::platform::sway
