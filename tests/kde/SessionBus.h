// A private session bus per fixture (our own dbus-daemon, with no service
// activation, ended afterwards), KWin's Wayland compositor on it, and the
// one QCoreApplication of the test program.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/QtSpin.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TempDir.h"

namespace vexilo::test {

class CoreApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Layout names in English unless a test asks for another language.
    setEnvironment("LANG", "C.UTF-8");
    setEnvironment("LC_ALL", nullptr);
    setEnvironment("LC_MESSAGES", nullptr);
    setEnvironment("LANGUAGE", nullptr);
    static int argc = 1;
    static char name[] = "kde_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  void TearDown() override {
    app_.reset();
    environment_.clear();
  }

 private:
  static void setEnvironment(const char* name, const char* value) {
    environment_.push_back(std::make_unique<ScopedEnvironment>(name, value));
  }

  static inline std::unique_ptr<QCoreApplication> app_;
  // Held until the application is gone.
  static inline std::vector<std::unique_ptr<ScopedEnvironment>> environment_;
};

// The support's private bus (support/SessionBus.h) with no service to
// activate: every service a test talks to runs because the test started it.
class PrivateSessionBus {
 public:
  PrivateSessionBus() : bus_(dir_.path(), {}, {}) {}
  ~PrivateSessionBus() {
    for (const QString& name : names_) {
      QDBusConnection::disconnectFromBus(name);
    }
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  bool running() const { return bus_.running(); }
  std::string address() const { return bus_.address(); }

  // A new connection to this bus, as another process would have.
  QDBusConnection connect() {
    static std::atomic<int> serial{0};
    QString name = QStringLiteral("kde-test-%1").arg(++serial);
    names_.push_back(name);
    return QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), name);
  }

  static bool hasOwner(QDBusConnection& bus, const char* service) {
    return bus.interface()->isServiceRegistered(QString::fromUtf8(service)).value();
  }

 private:
  TempDir dir_;
  SessionBus bus_;
  std::vector<QString> names_;
};

// kwin_wayland --virtual, without outputs' hardware and without input
// devices, on `bus`: it owns org.kde.keyboard (while more than one layout is
// configured) and org.kde.kglobalaccel there, and reads its layouts from a
// kxkbrc in a configuration folder of its own.
class KWinSession {
 public:
  static constexpr const char* kInstalled = "/usr/bin/kwin_wayland";
  static constexpr const char* kSocket = "vexilo-kde-test";

  KWinSession(const PrivateSessionBus& bus, const std::string& layouts,
              const std::string& variants) {
    std::filesystem::create_directories(dir_.path() / "config");
    std::filesystem::create_directories(dir_.path() / "run");
    std::filesystem::permissions(dir_.path() / "run", std::filesystem::perms::owner_all);
    writeLayouts(layouts, variants);
    // The package gives the binary a file capability, which this container
    // refuses to exec; a copy has none. KWin's built-in platform plugin
    // only starts in a program named kwin_wayland.
    std::filesystem::create_directories(dir_.path() / "bin");
    std::filesystem::copy_file(kInstalled, dir_.path() / "bin/kwin_wayland");
    std::map<std::string, std::string> environment{
        {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
        {"XDG_RUNTIME_DIR", (dir_.path() / "run").string()},
        {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
        {"HOME", dir_.path().string()},
        {"KWIN_COMPOSE", "Q"},
        // KWin offers its fake-input protocol only to programs named in a
        // desktop entry for it; the test compositor offers it to the tests.
        {"KWIN_WAYLAND_NO_PERMISSION_CHECKS", "1"},
        {"QT_QPA_PLATFORM", kUnset},
        {"WAYLAND_DISPLAY", kUnset},
        {"DISPLAY", kUnset},
    };
    pid_ = ::fork();
    if (pid_ == 0) {
      int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
      execChild({(dir_.path() / "bin/kwin_wayland").string(), "--virtual", "--no-lockscreen",
                 "--socket", kSocket},
                environment);
    }
  }
  ~KWinSession() { stop(); }
  KWinSession(const KWinSession&) = delete;
  KWinSession& operator=(const KWinSession&) = delete;

  static bool installed() { return std::filesystem::exists(kInstalled); }

  std::filesystem::path kxkbrc() const { return dir_.path() / "config/kxkbrc"; }
  // The session's folders, for the programs that run in it.
  std::filesystem::path configHome() const { return dir_.path() / "config"; }
  std::filesystem::path runtimeDirectory() const { return dir_.path() / "run"; }
  std::string waylandSocket() const { return (dir_.path() / "run" / kSocket).string(); }
  void writeLayouts(const std::string& layouts, const std::string& variants) const {
    std::ofstream(kxkbrc()) << "[Layout]\nLayoutList=" << layouts << "\nVariantList=" << variants
                            << "\nUse=true\n";
  }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
};

}  // namespace vexilo::test
