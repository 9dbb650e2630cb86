# Tests of the desktop host.
#
#   desktop_unit_tests   the desktop layer's logic, no display (one ctest entry per case); the desktop
#                        layer is not sanitised, so neither are these
#   desktop.webengine    the same layer in real Qt WebEngine pages, under xvfb-run
#   desktop.webengine.tray  the close button again, beside a tray host (trayer)
#   e2e.app              the built program under Xvfb, driven over the DevTools protocol
#   e2e.console_log      the same program, for what its web view's console leaves in the log file
#
# Qt WebEngine gets no GPU under Xvfb; --disable-gpu keeps Chromium from trying one. The two Xvfb
# tests share a lock: `xvfb-run -a` picks its display number racily when started in parallel.
find_package(Qt6 6.4 REQUIRED COMPONENTS Network)
set(DARIV_TEST_CHROMIUM_FLAGS "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu")

add_executable(desktop_unit_tests
  desktop/unit_main.cpp
  desktop/csp_meta_test.cpp
  desktop/content_types_test.cpp
  desktop/asset_path_test.cpp
  desktop/bridge_test.cpp
  desktop/process_environment_test.cpp
  desktop/single_instance_test.cpp)
target_link_libraries(desktop_unit_tests PRIVATE dariv_qt GTest::gtest)
target_precompile_headers(desktop_unit_tests REUSE_FROM dariv_qt)
gtest_discover_tests(desktop_unit_tests TEST_PREFIX "desktop." NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60)

add_executable(desktop_webengine_tests desktop/webengine_main.cpp desktop/webengine_test.cpp
  desktop/editor_webengine_test.cpp)
target_link_libraries(desktop_webengine_tests PRIVATE dariv_qt dariv_test_support Qt6::Network GTest::gtest)
target_precompile_headers(desktop_webengine_tests REUSE_FROM dariv_qt)
add_test(NAME desktop.webengine
  COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:desktop_webengine_tests>)
set_tests_properties(desktop.webengine PROPERTIES
  ENVIRONMENT "${DARIV_TEST_CHROMIUM_FLAGS}" TIMEOUT 300 RESOURCE_LOCK xvfb)

# The main window's close button beside a tray host: hidden instead of minimised.
add_test(NAME desktop.webengine.tray
  COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" ${CMAKE_CURRENT_SOURCE_DIR}/desktop/with_tray_host.sh
          $<TARGET_FILE:desktop_webengine_tests> --gtest_filter=*CloseButton*)
set_tests_properties(desktop.webengine.tray PROPERTIES
  ENVIRONMENT "${DARIV_TEST_CHROMIUM_FLAGS};DARIV_TEST_TRAY_HOST=1" TIMEOUT 300 RESOURCE_LOCK xvfb)

add_test(NAME e2e.app
  COMMAND Python3::Interpreter -m unittest -v app_e2e_test
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
set_tests_properties(e2e.app PROPERTIES
  ENVIRONMENT "DARIV_APP=$<TARGET_FILE:dariv>;DARIV_E2E_OUT=${CMAKE_BINARY_DIR}/e2e;PYTHONDONTWRITEBYTECODE=1;${DARIV_TEST_CHROMIUM_FLAGS}"
  # Every whole-app module runs in this one entry: about four minutes on eight cores, more on two.
  TIMEOUT 900 RESOURCE_LOCK xvfb)

# The web view's console messages in the program's log, URLs cut short: the built program again.
add_test(NAME e2e.console_log
  COMMAND Python3::Interpreter -m unittest -v console_log_test
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
set_tests_properties(e2e.console_log PROPERTIES
  ENVIRONMENT "DARIV_APP=$<TARGET_FILE:dariv>;DARIV_E2E_OUT=${CMAKE_BINARY_DIR}/e2e;PYTHONDONTWRITEBYTECODE=1;${DARIV_TEST_CHROMIUM_FLAGS}"
  TIMEOUT 300 RESOURCE_LOCK xvfb)

# The desktop services in real pages, on a private session bus with a notification server that the
# test starts (python3-dbus).
add_executable(desktop_services_tests desktop/webengine_main.cpp desktop/services_test.cpp desktop/clipboard_image_test.cpp)
target_link_libraries(desktop_services_tests PRIVATE dariv_qt dariv_test_support GTest::gtest)
target_precompile_headers(desktop_services_tests REUSE_FROM dariv_qt)
add_test(NAME desktop.services
  COMMAND dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:desktop_services_tests>)
set_tests_properties(desktop.services PROPERTIES
  ENVIRONMENT "${DARIV_TEST_CHROMIUM_FLAGS}" TIMEOUT 300 RESOURCE_LOCK xvfb)
