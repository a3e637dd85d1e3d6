// The completion rules that the feed request and the image download share,
// driven call by call as the transfer thread would make them.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "update/check/TransferDelegate.h"

namespace vexilo {
namespace {

using namespace std::chrono_literals;
namespace https = platform::https;

// A delegate whose callbacks only record what the test tells them to.
class RecordingDelegate : public TransferDelegate {
 public:
  // The three transfer callbacks give fixed answers. The tests here never call them: they drive
  // only refusals, completion and the wait.
  https::RedirectDecision willPerformRedirection(const https::Response&,
                                                 const std::string&) override {
    return https::RedirectDecision::refuse;
  }
  https::Disposition didReceiveResponse(const https::Response&) override {
    return https::Disposition::proceed;
  }
  https::Disposition didReceiveData(std::span<const std::uint8_t>) override {
    return https::Disposition::proceed;
  }

  // Records a failure the way a refusing callback would, before the transfer ends. As the cases
  // show, a second refusal does not replace the first reason.
  void refuse(std::string_view reason) { recordFailure(reason); }
  // Reads the recorded failure under the delegate's lock, because didComplete writes it from the
  // transfer thread.
  std::optional<std::string> outcome() {
    std::lock_guard guard(lock);
    return failure;
  }
  // Counts calls to finishLocked. It is read only after the transfer thread has been joined.
  int finished = 0;
  std::optional<std::string> failOnFinish;

 private:
  // The base runs this hook under its lock, and only when nothing failed first. In the cases it
  // runs only without refusals and without a transport error. failOnFinish lets it fail late, and
  // that failure becomes the outcome.
  void finishLocked() override {
    ++finished;
    if (failOnFinish) {
      recordFailureLocked(*failOnFinish);
    }
  }
};

// The error a transfer reports once one of its own callbacks has stopped it.
https::TransportError cancellation() {
  return {https::TransportError::Kind::cancelled,
          "Operation was aborted by an application callback"};
}

// One sequence: the refusals made before completion, the error handed to didComplete, and the
// expected outcome and number of finishes.
struct CompletionCase {
  const char* name;
  std::vector<std::string> refusals;
  std::optional<https::TransportError> error;
  std::optional<std::string> failOnFinish;
  std::optional<std::string> outcome;
  int finished;
};

// Prints only the case name, so failures and generated test names show it instead of raw fields.
void PrintTo(const CompletionCase& c, std::ostream* os) {
  *os << c.name;
}

class TransferCompletionTest : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(TransferCompletionTest, FirstReasonWinsAndTheWaiterWakesOnce) {
  const CompletionCase& c = GetParam();
  RecordingDelegate delegate;
  delegate.failOnFinish = c.failOnFinish;
  for (const std::string& reason : c.refusals) {
    delegate.refuse(reason);
  }
  // Nothing has completed yet, so a wait of zero must report no completion.
  EXPECT_FALSE(delegate.waitForCompletion(0ms));
  // Completion arrives from another thread, as in a real transfer, so the waiter has to be woken
  // across threads.
  std::thread transfer([&] { delegate.didComplete(c.error); });
  EXPECT_TRUE(delegate.waitForCompletion(60s));
  transfer.join();
  // Example "RefusalWithoutErrorSkipsTheFinish": the refusal is recorded, didComplete gets no
  // error, and finishLocked never runs. The late failure is therefore never recorded, the outcome
  // stays the refusal, and finished stays 0.
  EXPECT_EQ(delegate.outcome(), c.outcome);
  EXPECT_EQ(delegate.finished, c.finished);
  // One completion, one wake-up.
  EXPECT_FALSE(delegate.waitForCompletion(0ms));
}

// Each case's name becomes the test's suffix through the generator below.
INSTANTIATE_TEST_SUITE_P(
    Sequences, TransferCompletionTest,
    ::testing::Values(
        CompletionCase{"CleanTransferFinishes", {}, std::nullopt, std::nullopt, std::nullopt, 1},
        CompletionCase{"FinishMayStillFail", {}, std::nullopt, "пустой ответ", "пустой ответ", 1},
        CompletionCase{"TransportErrorIsTheReason",
                       {},
                       https::TransportError{https::TransportError::Kind::failed,
                                             "Couldn't connect to server"},
                       std::nullopt,
                       "Couldn't connect to server",
                       0},
        CompletionCase{"RefusalOutlivesTheCancellationItCaused",
                       {"недопустимый ответ или размер"},
                       cancellation(),
                       std::nullopt,
                       "недопустимый ответ или размер",
                       0},
        CompletionCase{
            "FirstOfTwoRefusals",
            {"запрещён redirect или превышен лимит переходов", "недопустимый ответ или размер"},
            cancellation(),
            std::nullopt,
            "запрещён redirect или превышен лимит переходов",
            0},
        CompletionCase{"RefusalWithoutErrorSkipsTheFinish",
                       {"превышен лимит размера"},
                       std::nullopt,
                       "пустой ответ",
                       "превышен лимит размера",
                       0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexilo
