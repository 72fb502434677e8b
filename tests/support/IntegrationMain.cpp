// Integration tests talk to the servers the CTest fixtures started. Our CA
// reaches libcurl the way it reaches the launcher: through CURL_CA_BUNDLE.
#include <gtest/gtest.h>

#include "tests/support/Servers.h"

namespace {

// Runs before the first test, not when the tests are only listed.
class ServerEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // An absolute path in the platform's own form: on Windows the drive
    // that maps the servers' folder.
    testing_support::setEnvironmentVariable(
        "CURL_CA_BUNDLE", std::filesystem::absolute(testing_support::cdn()["CDN_CA"]).string());
    testing_support::setEnvironmentVariable("SSL_CERT_FILE", std::nullopt);
    // A proxy from the developer's shell must not sit between us and loopback.
    testing_support::setEnvironmentVariable("NO_PROXY", "127.0.0.1,localhost");
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new ServerEnvironment);
  testing_support::captureLog();
  return RUN_ALL_TESTS();
}
