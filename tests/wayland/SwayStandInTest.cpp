// The IPC client's failure paths against a stand-in compositor on a Unix
// socket: what real sway never does on purpose (answer with another type,
// stop answering, hang up, send a broken frame) but a compositor that
// crashed or speaks another protocol version might.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "core/UniqueFd.h"
#include "platform/sway/SwayInputSources.h"
#include "platform/sway/SwayIpc.h"
#include "tests/support/TempDir.h"

namespace vexilo::platform::sway {
namespace {

// Accepts connections and hands each to `serve` with the first request it
// sends.
class StandIn {
 public:
  using Serve = std::function<void(int fd, const IpcMessage& request)>;

  explicit StandIn(Serve serve) : path_((dir_.path() / "ipc.sock").string()) {
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.size());
    ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_.get(), 4);
    thread_ = std::thread([this, serve] {
      for (;;) {
        int client = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
          return;
        }
        std::lock_guard guard(lock_);
        clients_.emplace_back(client);
        // Each connection on its own: a client may keep one quiet while it
        // uses another.
        workers_.emplace_back([client, serve] {
          IpcFrameReader reader;
          IpcMessage request;
          char chunk[4096];
          for (;;) {
            if (auto message = reader.next()) {
              request = *message;
              break;
            }
            ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
            if (got <= 0) {
              return;
            }
            reader.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
          }
          serve(client, request);
        });
      }
    });
  }
  ~StandIn() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
    std::lock_guard guard(lock_);
    for (UniqueFd& client : clients_) {
      ::shutdown(client.get(), SHUT_RDWR);
    }
    for (std::thread& worker : workers_) {
      worker.join();
    }
  }
  const std::string& path() const { return path_; }

  static void send(int fd, std::uint32_t type, std::string_view payload) {
    std::string bytes = encodeIpcMessage(type, payload);
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

 private:
  test::TempDir dir_;
  std::string path_;
  UniqueFd listener_;
  std::mutex lock_;
  std::vector<UniqueFd> clients_;
  std::vector<std::thread> workers_;
  std::thread thread_;
};

TEST(SwayStandInTest, EventsBeforeTheReplyAreLeftAsideAndAnotherTypeIsRefused) {
  StandIn standIn([](int fd, const IpcMessage& request) {
    StandIn::send(fd, kIpcInputEvent, R"({"change":"xkb_layout"})");
    // A reply to another request than the one asked.
    StandIn::send(fd, request.type == 100 ? 0 : request.type, "[]");
  });
  auto connection = SwayIpcConnection::connect(standIn.path());
  ASSERT_TRUE(connection.has_value());
  std::string reply;
  EXPECT_EQ(connection->request(IpcType::getInputs, "", reply), IpcStatus::protocol);
  auto again = SwayIpcConnection::connect(standIn.path());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->request(IpcType::getConfig, "", reply), IpcStatus::ok);
  EXPECT_EQ(reply, "[]");
}

TEST(SwayStandInTest, ASilentCompositorTimesOutAndABrokenFrameIsAProtocolError) {
  StandIn standIn([](int fd, const IpcMessage& request) {
    if (request.type == 9) {
      return;  // never answers
    }
    std::string bad = "i3-ipc";
    std::uint32_t length = kIpcMaxPayload + 1;
    bad.append(reinterpret_cast<const char*>(&length), 4);
    bad.append(reinterpret_cast<const char*>(&request.type), 4);
    (void)::send(fd, bad.data(), bad.size(), MSG_NOSIGNAL);
  });
  std::string reply;
  auto silent = SwayIpcConnection::connect(standIn.path());
  ASSERT_TRUE(silent.has_value());
  EXPECT_EQ(silent->request(IpcType::getConfig, "", reply), IpcStatus::timeout);
  auto broken = SwayIpcConnection::connect(standIn.path());
  ASSERT_TRUE(broken.has_value());
  EXPECT_EQ(broken->request(IpcType::getInputs, "", reply), IpcStatus::protocol);
}

TEST(SwayStandInTest, TheLayoutsGoAwayWithTheCompositor) {
  // First connection: requests; second: the subscription, hung up at once
  // after its reply, as a compositor that exits.
  StandIn standIn([](int fd, const IpcMessage& request) {
    if (request.type == 2) {
      StandIn::send(fd, 2, R"({"success":true})");
      ::shutdown(fd, SHUT_RDWR);
    }
  });
  auto sources = SwayInputSources::connect(standIn.path(), nullptr);
  ASSERT_NE(sources, nullptr);
  // The hang-up reads as the end of the session, not as "no change".
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    pollfd p{sources->eventDescriptor(), POLLIN, 0};
    ::poll(&p, 1, 100);
    ended = !sources->dispatchEvents();
  }
  EXPECT_TRUE(ended);
  EXPECT_FALSE(SwayInputSources::connect("/nonexistent/sway-ipc.sock", nullptr));
}

}  // namespace
}  // namespace vexilo::platform::sway
