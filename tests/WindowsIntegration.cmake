# The integration suite of the Windows build, run under Wine against the same
# servers: nginx and the fault server run natively on loopback, started by the
# same fixture tests. The tests that need a native tool (launcher-publish, the
# collector in Python) stay in the POSIX suite.
include(Servers.cmake)

add_executable(integration_tests
  CachedDownloadTest.cpp
  CancelTest.cpp
  CheckCommandTest.cpp
  DownloadTest.cpp
  FetchTextTest.cpp
  HostileServerTest.cpp
  IntegrationMain.cpp
  ManifestTest.cpp
  ParallelDownloadTest.cpp
  ProxyTest.cpp
  RequestTest.cpp
  Servers.cpp
  StalledHostTest.cpp
  TestSupport.cpp
  TestSupport_win.cpp
  URLConfigStepsTest.cpp
)
target_link_libraries(integration_tests PRIVATE launcher_core GTest::gtest)
launcher_add_brand_resources(integration_tests ${BRAND_DIR})
target_compile_definitions(integration_tests PRIVATE
  TEST_SERVERS_DIR="${TEST_SERVERS_DIR}"
  LAUNCHER_EXE="$<TARGET_FILE:launcher>")
add_dependencies(integration_tests launcher)
gtest_discover_tests(integration_tests
  PROPERTIES LABELS integration FIXTURES_REQUIRED servers DISCOVERY_TIMEOUT 600 DISCOVERY_MODE PRE_TEST)
