// Reading a whole file by name: what is at the name decides whether it is
// read, and nothing put there can make the reader wait.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "platform/Files.h"
#include "tests/support/PipeFeeder.h"
#include "tests/support/TempDir.h"

namespace vexilo {
namespace {

namespace fs = std::filesystem;

struct ReadCase {
  const char* name;
  const char* at;  // the name read, inside the test's directory
  std::optional<std::string> noFollow;
  std::optional<std::string> followingLinks;
};

TEST(FilesTest, WhatIsAtTheNameDecidesWhetherItIsRead) {
  test::TempDir dir;
  std::ofstream(dir / "file", std::ios::binary) << "contents";
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_directory(dir / "folder");
  // Pipes that a writer is waiting to fill: a reader that opened them and
  // waited would read "pipe contents" rather than refuse.
  test::PipeFeeder pipe(dir / "pipe", "pipe contents");
  test::PipeFeeder linkedPipe(dir / "linked-pipe", "pipe contents");
  fs::create_symlink(dir / "linked-pipe", dir / "link-to-pipe");

  const ReadCase cases[] = {
      {"a regular file", "file", "contents", "contents"},
      {"a link to a regular file", "link", std::nullopt, "contents"},
      {"a directory", "folder", std::nullopt, std::nullopt},
      {"a pipe", "pipe", std::nullopt, std::nullopt},
      {"a link to a pipe", "link-to-pipe", std::nullopt, std::nullopt},
      {"nothing", "absent", std::nullopt, std::nullopt},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::readWholeFile(dir / c.at), c.noFollow);
    EXPECT_EQ(platform::readWholeFileFollowingLinks(dir / c.at), c.followingLinks);
  }
}

TEST(FilesTest, RefusalsSayWhy) {
  test::TempDir dir;
  std::ofstream(dir / "file", std::ios::binary) << "contents";
  fs::create_symlink(dir / "file", dir / "link");
  test::PipeFeeder pipe(dir / "pipe", "pipe contents");
  struct Case {
    const char* at;
    std::errc error;
  };
  for (const Case& c :
       {Case{"link", std::errc::too_many_symbolic_link_levels},
        Case{"pipe", std::errc::invalid_argument}, Case{".", std::errc::is_a_directory},
        Case{"absent", std::errc::no_such_file_or_directory}}) {
    SCOPED_TRACE(c.at);
    std::error_code error;
    EXPECT_FALSE(platform::readWholeFile(dir / c.at, 1024, &error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace vexilo
