# Integration tests: real nginx (scripts/cdn.sh) and the fault server on
# 127.0.0.1, started by the setup tests below and stopped by the cleanup tests.
# Their state (ports, CA, logs, served files) lives under servers/.
set(TEST_SERVERS_DIR ${CMAKE_CURRENT_BINARY_DIR}/servers)

add_test(NAME servers.cdn.start
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/cdn.sh start ${TEST_SERVERS_DIR}/cdn-root ${TEST_SERVERS_DIR}/cdn)
add_test(NAME servers.cdn.stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/cdn.sh stop ${TEST_SERVERS_DIR}/cdn)
add_test(NAME servers.fault.start
  COMMAND ${PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/fault_server.py start ${TEST_SERVERS_DIR}/fault
          --cert ${TEST_SERVERS_DIR}/cdn/server.pem --key ${TEST_SERVERS_DIR}/cdn/server.key
          --root ${TEST_SERVERS_DIR}/cdn-root)
add_test(NAME servers.fault.stop COMMAND ${PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/fault_server.py stop ${TEST_SERVERS_DIR}/fault)
set_tests_properties(servers.cdn.start PROPERTIES FIXTURES_SETUP cdn LABELS integration)
set_tests_properties(servers.cdn.stop PROPERTIES FIXTURES_CLEANUP cdn LABELS integration)
# The fault server borrows the CDN's certificate. Its fixture stands for both
# servers: its start and stop need the CDN fixture, so the CDN starts before it
# and stops after it (a test property cannot name two fixtures through
# gtest_discover_tests).
set_tests_properties(servers.fault.start PROPERTIES FIXTURES_SETUP servers FIXTURES_REQUIRED cdn LABELS integration)
set_tests_properties(servers.fault.stop PROPERTIES FIXTURES_CLEANUP servers FIXTURES_REQUIRED cdn LABELS integration)
