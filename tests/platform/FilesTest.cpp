// Reading a whole file by name: what is at the name decides whether it is
// read, and nothing put there can make the reader wait.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "platform/Files.h"
#include "tests/support/PipeWait.h"
#include "tests/support/TempDir.h"

namespace vexilo {
namespace {

namespace fs = std::filesystem;

// Compares the two readers on a regular file, a symlink to it, a directory and a missing name.
// readWholeFile refuses to follow the link and reports why through its error code, while
// readWholeFileFollowingLinks reads through the link.
TEST(FilesTest, WhatIsAtTheNameDecidesWhetherItIsRead) {
  test::TempDir dir;
  std::ofstream(dir / "file", std::ios::binary) << "contents";
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_directory(dir / "folder");
  struct Case {
    const char* at;
    std::optional<std::string> noFollow;
    std::optional<std::string> followingLinks;
    // An empty errc is value 0, meaning readWholeFile is expected to report no error.
    std::errc noFollowError;
  };
  const Case cases[] = {
      {"file", "contents", "contents", {}},
      {"link", std::nullopt, "contents", std::errc::too_many_symbolic_link_levels},
      {"folder", std::nullopt, std::nullopt, std::errc::is_a_directory},
      {"absent", std::nullopt, std::nullopt, std::errc::no_such_file_or_directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    std::error_code error;
    EXPECT_EQ(platform::readWholeFile(dir / c.at, 1024, &error), c.noFollow);
    EXPECT_EQ(error.value(), static_cast<int>(c.noFollowError));
    // The following reader is called here without an error code; only its result is compared.
    EXPECT_EQ(platform::readWholeFileFollowingLinks(dir / c.at), c.followingLinks);
  }
}

// No writer ever comes: a reader that waited for one would wait forever.
TEST(FilesTest, APipeIsRefusedWithoutWaitingForAWriter) {
  test::TempDir dir;
  // A named pipe opened for reading would block until a writer opened it, and none ever does.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir / "pipe", dir / "link-to-pipe");
  using Reader = std::function<std::optional<std::string>(const fs::path&, std::error_code&)>;
  struct Case {
    const char* name;
    Reader read;
    const char* at;
    std::errc error;
  };
  const Reader noFollow = [](const fs::path& path, std::error_code& error) {
    return platform::readWholeFile(path, 1024, &error);
  };
  const Reader following = [](const fs::path& path, std::error_code& error) {
    return platform::readWholeFileFollowingLinks(path, 1024, &error);
  };
  const Case cases[] = {
      {"a pipe", noFollow, "pipe", std::errc::invalid_argument},
      {"a pipe, links followed", following, "pipe", std::errc::invalid_argument},
      {"a link to a pipe, followed", following, "link-to-pipe", std::errc::invalid_argument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // read starts non-null, so the nullopt check proves that the reader ran and returned nothing.
    std::optional<std::string> read = "not read";
    std::error_code error;
    // readerWaited watches the pipe itself, even when the reader is handed the link to it.
    EXPECT_FALSE(test::readerWaited(dir / "pipe", [&] { read = c.read(dir / c.at, error); }));
    EXPECT_EQ(read, std::nullopt);
    // Every path to the pipe, direct or through a link, is refused with invalid_argument.
    EXPECT_EQ(error.value(), static_cast<int>(c.error));
  }
}

}  // namespace
}  // namespace vexilo
