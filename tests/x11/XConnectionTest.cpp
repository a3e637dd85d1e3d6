// The test framework first: Xlib's macros would break its headers.
#include "tests/x11/XFixture.h"

namespace vexilo::platform::x11 {
namespace {

using XConnectionTest = test::XFixture;

// The server goes away under an open connection, as at the end of a
// session: the connection says so once, further requests do nothing, and
// the process goes on (Xlib's own answer is to end it).
TEST_F(XConnectionTest, TheServerGoingAwayIsReportedAndNotFatal) {
  auto session = std::make_unique<test::XvfbServer>();
  ASSERT_TRUE(session->running());
  auto connection = XConnection::open(session->display().c_str());
  ASSERT_NE(connection, nullptr);
  int reports = 0;
  connection->setLostHandler([&] { ++reports; });
  connection->dispatchPending();
  EXPECT_FALSE(connection->lost());
  EXPECT_EQ(reports, 0);

  session.reset();
  ASSERT_TRUE(dispatchUntil(*connection, [&] { return reports > 0; }));
  EXPECT_TRUE(connection->lost());
  {
    // Returns at once (its answer means nothing); so does the round trip.
    XErrorTrap trap(connection->display());
    connection->atom("_VEXILO_AFTER_THE_END");
    EXPECT_EQ(trap.sync(), 0);
  }
  EXPECT_EQ(connection->dispatchPending(), 0);
  EXPECT_EQ(reports, 1);
  connection.reset();

  // Our other connections, to a server that is still there, go on.
  EXPECT_FALSE(connection_->lost());
  EXPECT_NE(connection_->atom("_VEXILO_STILL_HERE"), 0u);
}

}  // namespace
}  // namespace vexilo::platform::x11
