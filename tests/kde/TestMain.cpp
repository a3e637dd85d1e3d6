#include <gtest/gtest.h>

#include "tests/kde/SessionBus.h"

// The one application object of the program, for every test file here.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new vexilo::test::CoreApplicationEnvironment);
  return RUN_ALL_TESTS();
}
