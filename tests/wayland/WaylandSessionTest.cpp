// The choice of session platform from the environment, and the
// single-instance lock of Wayland sessions.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/wayland/RuntimeInstanceLock.h"
#include "platform/wayland/WaylandSession.h"
#include "tests/support/TempDir.h"

namespace vexilo::platform::wayland {
namespace {

// One row of the table: its name becomes the test's suffix, its variables are all the environment
// sessionKind sees, and kind is the expected answer.
struct SessionCase {
  const char* name;
  std::map<std::string, std::string> environment;
  SessionKind kind;
};

class SessionKindTest : public ::testing::TestWithParam<SessionCase> {};

TEST_P(SessionKindTest, FromTheEnvironment) {
  const auto& environment = GetParam().environment;
  // Answers as the environment would: a variable missing from the row gives nullopt, while an
  // empty value such as WAYLAND_DISPLAY="" is a present, empty value.
  auto lookup = [&](const char* name) -> std::optional<std::string> {
    auto found = environment.find(name);
    return found == environment.end() ? std::nullopt : std::optional(found->second);
  };
  // sessionKind reads variables only through the callable, so each row is checked without touching
  // the process environment.
  EXPECT_EQ(sessionKind(lookup), GetParam().kind);
}

// Per the rows, XDG_SESSION_TYPE=wayland with SWAYSOCK counts as sway even without
// WAYLAND_DISPLAY, and desktop names match only as whole colon-separated entries, so "foo:KDE" is
// Plasma while "KDEish" and "GNOME-Flashback" are other Wayland.
INSTANTIATE_TEST_SUITE_P(
    Sessions, SessionKindTest,
    ::testing::Values(
        SessionCase{"X11", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, SessionKind::x11},
        SessionCase{"NothingSet", {}, SessionKind::x11},
        SessionCase{
            "EmptyWaylandDisplay", {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}}, SessionKind::x11},
        // A sway session also has XWayland's DISPLAY.
        SessionCase{"Sway",
                    {{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":0"}, {"SWAYSOCK", "/run/s"}},
                    SessionKind::sway},
        SessionCase{"SessionTypeAlone",
                    {{"XDG_SESSION_TYPE", "wayland"}, {"SWAYSOCK", "/run/s"}},
                    SessionKind::sway},
        SessionCase{"Plasma",
                    {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}},
                    SessionKind::kdePlasma},
        SessionCase{"PlasmaInAList",
                    {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "foo:KDE"}},
                    SessionKind::kdePlasma},
        SessionCase{"NotKdeByPrefix",
                    {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDEish"}},
                    SessionKind::otherWayland},
        SessionCase{"Gnome",
                    {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
                    SessionKind::gnomeWayland},
        SessionCase{"GnomeOnX11",
                    {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
                    SessionKind::gnomeX11},
        SessionCase{"NotGnomeByPrefix",
                    {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "GNOME-Flashback"}},
                    SessionKind::otherWayland},
        SessionCase{"OtherCompositor",
                    {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "Hyprland"}},
                    SessionKind::otherWayland}),
    [](const auto& info) { return std::string(info.param.name); });

// The desktop value carries an escape byte; the expected line shows it as '?', so a control byte
// in the variable never reaches the terminal as such.
TEST(UnsupportedSessionTest, TheLineNamesTheSessionAndTheSupportedDesktops) {
  auto hyprland = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "XDG_CURRENT_DESKTOP") {
      return "Hyprland\x1b[2J";
    }
    return std::nullopt;
  };
  EXPECT_EQ(unsupportedSessionLine(hyprland),
            "Vexilo: session=wayland desktop=Hyprland?[2J is not supported: this compositor gives "
            "programs no keyboard layouts; supported: X11 desktops, sway, KDE Plasma and GNOME "
            "on Wayland\n");
}

// ---- single instance --------------------------------------------------------

// A process of its own: flock's locks belong to open files, so only another
// process shows what a second start sees.
template <typename F>
int inChild(F body) {
  // The child leaves through _exit with body's result, so no exit handlers or test framework
  // teardown run in it.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that did not exit normally, such as one killed by a signal, gives -1, which no caller
  // expects.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RuntimeInstanceLockTest, TheFirstHoldsThePlaceUntilItEnds) {
  test::TempDir dir;
  const std::string id = "org.example.vexilo";
  // The first process reports its claim through this pipe, so the parent tests only once the lock
  // is held.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  pid_t first = ::fork();
  if (first == 0) {
    RuntimeInstanceLock lock(dir.path());
    // pause keeps the lock held until the parent kills the process; '0' tells the parent the claim
    // failed.
    char ready = lock.claim(id, ::getpid(), "/opt/First.app") ? '1' : '0';
    (void)::write(pipeFds[1], &ready, 1);
    ::pause();
    ::_exit(0);
  }
  char ready = 0;
  ASSERT_EQ(::read(pipeFds[0], &ready, 1), 1);
  ASSERT_EQ(ready, '1');

  // A second start cannot claim and sees the first, with its bundle.
  EXPECT_EQ(inChild([&] {
              RuntimeInstanceLock lock(dir.path());
              if (lock.claim(id, ::getpid(), "/opt/Second.app")) {
                return 1;
              }
              // The holder's pid and bundle path are what the first process recorded when it
              // claimed.
              auto holder = lock.holder(id);
              if (!holder || holder->pid != first || holder->bundlePath != "/opt/First.app") {
                return 2;
              }
              return 0;
            }),
            0);

  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  // The file is left behind; its lock is not.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / (id + ".instance")));
  // The killed process's lock went with it, so holder reports nobody even though the file it left
  // still exists; holder goes by the lock, not by the file alone.
  RuntimeInstanceLock next(dir.path());
  EXPECT_FALSE(next.holder(id).has_value());
  EXPECT_TRUE(next.claim(id, ::getpid(), "/opt/Next.app"));
  auto holder = next.holder(id);
  ASSERT_TRUE(holder.has_value());
  EXPECT_EQ(holder->pid, ::getpid());
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

TEST(RuntimeInstanceLockTest, RefusesWhatCouldLeadElsewhere) {
  test::TempDir dir;
  // A link in the lock's place is not followed (and its target not truncated).
  std::filesystem::path target = dir.path() / "target";
  { std::ofstream(target) << "keep"; }
  // A symbolic link sits where the lock file would be created.
  std::filesystem::create_symlink(target, dir.path() / "org.example.vexilo.instance");
  RuntimeInstanceLock lock(dir.path());
  EXPECT_FALSE(lock.claim("org.example.vexilo", ::getpid(), "/opt/A.app"));
  // The target still holds its four bytes, so the refused claim neither wrote through the link nor
  // truncated it.
  EXPECT_EQ(std::filesystem::file_size(target), 4u);
  // Identifiers that are not plain file names, and no runtime directory.
  EXPECT_FALSE(lock.claim("../escape", ::getpid(), "/opt/A.app"));
  EXPECT_FALSE(lock.claim("a/b", ::getpid(), "/opt/A.app"));
  EXPECT_FALSE(lock.claim(".hidden", ::getpid(), "/opt/A.app"));
  RuntimeInstanceLock off{std::filesystem::path()};
  EXPECT_FALSE(off.claim("org.example.vexilo", ::getpid(), "/opt/A.app"));
  EXPECT_FALSE(off.holder("org.example.vexilo").has_value());
}

}  // namespace
}  // namespace vexilo::platform::wayland
