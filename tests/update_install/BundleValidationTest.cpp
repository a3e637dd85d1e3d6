// Bundle validation on real bundles in temporary directories, and the closed
// entry for preparing a bundle from an archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/TempDir.h"
#include "tests/update_install/DownloadKit.h"
#include "update/install/UpdateStage.h"
#include "vexilo/BuildSettings.h"

namespace vexilo {
namespace {

namespace fs = std::filesystem;

TEST(UpdateStagePrepareTest, RefusesWhateverItIsGivenAndTouchesNothing) {
  test::TempDir work;
  std::ofstream(work / "archive.zip") << "archive bytes";
  fs::create_directory(work / "out");
  auto verified =
      test::verifiedRelease("https://updates.example.com/image.dmg", std::string(64, 'a'));
  ASSERT_TRUE(verified);
  for (const auto& archive : {work / "archive.zip", work / "absent.zip"}) {
    auto refused = UpdateStage::prepare(archive, *verified, work / "out");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (UpdateFailure{UpdateFailure::Kind::stage,
                                              "подготовка по произвольным путям отключена"}));
  }
  EXPECT_EQ(test::entriesOf(work.path()), (std::vector<std::string>{"archive.zip", "out"}));
  EXPECT_EQ(test::entriesOf(work / "out"), std::vector<std::string>{});
  EXPECT_EQ(test::readFile(work / "archive.zip"), "archive bytes");
}

}  // namespace
}  // namespace vexilo
