#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "Launcher/Transport/Http/FetchText.h"
#include "Launcher/Transport/Http/RequestURL.h"
#include "tests/support/Servers.h"
#include "tests/support/TestHost.h"

using Launcher::CRequestURL;
using testing_support::fault;
using testing_support::uniqueId;
using testing_support::waitForFaultLog;
using Clock = std::chrono::steady_clock;

namespace {

// Cancelling is behaviour, not speed: the bound only has to be far from the
// hang a missed cancel would be. Downloads have no total time-out, so a missed
// cancel lasts until the fault server gives up on its stall (a minute).
constexpr auto kCancelBound = std::chrono::seconds(3);
// Document fetches always have one.
constexpr long kFetchSeconds = 30;

struct Transfer {
  CURLcode code;
  long status;
  std::string body;
};

// Runs the request on its own thread, as the update worker would.
class Background {
 public:
  Background(CURLWrapper& request, const std::string& url) {
    curl_easy_setopt(request.handle(), CURLOPT_URL, url.c_str());
    request.setSink([this](const char* data, int size) {
      body_.append(data, static_cast<size_t>(size));
      received_ += static_cast<size_t>(size);
      return true;
    });
    done_ = std::async(std::launch::async, [this, &request] {
      const CURLcode code = request.perform();
      return Transfer{code, request.status(), body_};
    });
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Body bytes delivered so far; readable from any thread.
  size_t received() const { return received_.load(); }
  Transfer finish() { return done_.get(); }

 private:
  std::string body_;
  std::atomic<size_t> received_{0};
  std::future<Transfer> done_;
};

// Waits until `bytes` body bytes reached the sink; false after ten seconds.
bool waitForBody(const Background& transfer, size_t bytes) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (transfer.received() < bytes) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A stalled answer gives libcurl nothing to call back with, before the body
// or in the middle of it; cancelAll still ends the transfer promptly.
TEST(Cancel, CancelAllEndsAStalledTransfer) {
  for (const int sentBeforeStall : {0, 1000}) {
    SCOPED_TRACE(sentBeforeStall);
    TestHost host;
    CRequestURL request(&host);
    const std::string path = "/stall/" + std::to_string(sentBeforeStall) + "/" + uniqueId();
    Background transfer(request, fault()["FAULT_URL"] + path.substr(1));
    ASSERT_TRUE(waitForFaultLog("stalled " + path));
    ASSERT_TRUE(waitForBody(transfer, static_cast<size_t>(sentBeforeStall)));

    const auto cancelledAt = Clock::now();
    host.cancelAll();
    const Transfer result = transfer.finish();
    const double took = secondsSince(cancelledAt);

    EXPECT_LT(took, std::chrono::duration<double>(kCancelBound).count());
    EXPECT_NE(result.code, CURLE_OK);
    EXPECT_FALSE(request.isSuccess(result.code));
    EXPECT_TRUE(request.cancelled());
    EXPECT_TRUE(request.cancelAsked());
    EXPECT_EQ(result.body, std::string(sentBeforeStall, 's'));
    std::cout << "cancel took " << took << " s after " << sentBeforeStall << " body bytes\n";
  }
}

// cancelAll reaches the requests registered at that moment: neither one made
// without a pool nor one made afterwards.
TEST(Cancel, CancelAllSparesRequestsOutsideThePool) {
  TestHost host;
  CRequestURL stalled(&host);
  CRequestURL unpooled(nullptr);
  const std::string stallPath = "/stall/0/" + uniqueId();
  const std::string slowPath = "/slow/10/150/" + uniqueId();
  Background stalledTransfer(stalled, fault()["FAULT_URL"] + stallPath.substr(1));
  Background slowTransfer(unpooled, fault()["FAULT_URL"] + slowPath.substr(1));
  ASSERT_TRUE(waitForFaultLog("stalled " + stallPath));
  ASSERT_TRUE(waitForFaultLog("served " + slowPath));

  host.cancelAll();
  EXPECT_NE(stalledTransfer.finish().code, CURLE_OK);
  const Transfer slow = slowTransfer.finish();
  EXPECT_EQ(slow.code, CURLE_OK);
  EXPECT_EQ(slow.body, std::string(1000, 'w'));
  EXPECT_FALSE(unpooled.cancelled());

  CRequestURL later(&host);
  const Transfer afterwards = Background(later, fault()["FAULT_URL"] + "echo").finish();
  EXPECT_EQ(afterwards.code, CURLE_OK);
  EXPECT_EQ(afterwards.status, 200);
}

// A request cancelled before its transfer starts never transfers.
TEST(Cancel, CancelAllBeforePerformEndsTheTransferAtOnce) {
  TestHost host;
  testing_support::CdnFolder folder;
  CRequestURL request(&host);
  host.cancelAll();
  const Transfer result = Background(request, folder.publish("manifest.json", "{}")).finish();
  EXPECT_EQ(result.code, CURLE_ABORTED_BY_CALLBACK);
  EXPECT_EQ(result.body, "");
}

// Document fetches register with the current host, so its cancelAll ends them;
// such a fetch ends as cancelled, not as a failure of its host.
TEST(Cancel, CancelAllEndsAFetchText) {
  TestHost host;
  const std::string path = "/stall/0/" + uniqueId();
  bool handled = false;
  auto fetch = std::async(std::launch::async, [&] {
    return Launcher::fetchText(fault()["FAULT_URL"] + path.substr(1), kFetchSeconds,
                               [&handled](const char*, const char*) {
                                 handled = true;
                                 return Launcher::SUCCESS;
                               });
  });
  ASSERT_TRUE(waitForFaultLog("stalled " + path));
  const auto cancelledAt = Clock::now();
  host.cancelAll();
  EXPECT_EQ(fetch.get(), Launcher::USERCANCELED);
  EXPECT_LT(secondsSince(cancelledAt), std::chrono::duration<double>(kCancelBound).count());
  EXPECT_FALSE(handled);
}

}  // namespace
