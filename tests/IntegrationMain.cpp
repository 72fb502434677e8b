// Integration tests talk to the servers the CTest fixtures started. Our CA
// reaches libcurl the way it reaches the launcher: through CURL_CA_BUNDLE.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "Servers.h"

namespace {

// Runs before the first test, not when the tests are only listed.
class ServerEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    ::setenv("CURL_CA_BUNDLE", testing_support::cdn()["CDN_CA"].c_str(), 1);
    ::unsetenv("SSL_CERT_FILE");
    // A proxy from the developer's shell must not sit between us and loopback.
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new ServerEnvironment);
  testing_support::captureLog();
  return RUN_ALL_TESTS();
}
