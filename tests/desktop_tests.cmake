# Tests of the desktop host.
#
#   desktop_unit_tests   the desktop layer's logic, no display (one ctest entry per case); the desktop
#                        layer is not sanitised, so neither are these
#   desktop.webengine    the same layer in real Qt WebEngine pages, under Xvfb
#   desktop.webengine.tray  the close button again, beside a tray host (trayer)
#   e2e.*                the built program under Xvfb, driven over the DevTools protocol (e2e/)
#
# Qt WebEngine gets no GPU under Xvfb; --disable-gpu keeps Chromium from trying one. Each runs on a
# display of its own (support/on-xvfb), so they run side by side; a web view keeps a core busy while
# it starts and paints, so each holds one of the `cpus` that `make test-host` gives ctest (one a core)
# while the waiting tests fill ctest's other slots.
find_package(Qt6 6.4 REQUIRED COMPONENTS Network)
set(DARIV_TEST_CHROMIUM_FLAGS "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu")
# Decodes the whole-program tests' screenshots.
add_executable(png-pixels support/png_pixels.cpp)
target_link_libraries(png-pixels PRIVATE PNG::PNG)
# What every whole-program test (tests/e2e) is given.
set(DARIV_E2E_ENVIRONMENT
    "DARIV_APP=$<TARGET_FILE:dariv>;DARIV_E2E_OUT=${CMAKE_BINARY_DIR}/e2e;DARIV_PNG_PIXELS=$<TARGET_FILE:png-pixels>;PYTHONDONTWRITEBYTECODE=1;${DARIV_TEST_CHROMIUM_FLAGS}")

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
  desktop/editor_webengine_test.cpp desktop/composer_webengine_test.cpp)
target_link_libraries(desktop_webengine_tests PRIVATE dariv_qt dariv_test_support Qt6::Network GTest::gtest)
target_precompile_headers(desktop_webengine_tests REUSE_FROM dariv_qt)
add_test(NAME desktop.webengine
  COMMAND ${DARIV_ON_XVFB} $<TARGET_FILE:desktop_webengine_tests>)
set_tests_properties(desktop.webengine PROPERTIES
  ENVIRONMENT "${DARIV_TEST_CHROMIUM_FLAGS}" TIMEOUT 300 RESOURCE_GROUPS cpus:1)

# The main window's close button beside a tray host: hidden instead of minimised.
add_test(NAME desktop.webengine.tray
  COMMAND ${DARIV_ON_XVFB} ${CMAKE_CURRENT_SOURCE_DIR}/desktop/with_tray_host.sh
          $<TARGET_FILE:desktop_webengine_tests> --gtest_filter=*CloseButton*)
set_tests_properties(desktop.webengine.tray PROPERTIES
  ENVIRONMENT "${DARIV_TEST_CHROMIUM_FLAGS};DARIV_TEST_TRAY_HOST=1" TIMEOUT 300 RESOURCE_GROUPS cpus:1)

# The built program under Xvfb, one entry a module so that they overlap: e2e.app (start-up, the
# second launch, the stranded database, the background sync) and the views' own modules; and
# e2e.console_log, for what the web view's console leaves in the program's log file, URLs cut short;
# e2e.exit, for a termination signal that lets the page write its drafts first; e2e.drafts, for a
# compose window's draft across a restart; e2e.calendar, for a CalDAV calendar stored by the sync;
# e2e.attachment_preview, for the thread view's PDF preview drawn in the program's own window;
# e2e.cloud_session, for the first run signed in to the test cloud service; e2e.settings, for the
# settings dialog, each section in light and dark and a restart in another language; e2e.moving,
# for moving threads by dialog, menu and drop; e2e.ai_settings, for the AI section and a local model
# installed from a small NDJSON server; e2e.tasks, for a task made from mail, the tasks section
# and the way back, and a meeting from mail; e2e.popout, for the thread and compose windows and
# printing to a PDF file; e2e.pages, for the page paths' frame and its pages.
foreach(module app:app_e2e_test account_setup:account_setup_e2e_test frame:frame_e2e_test
        keyboard:keyboard_e2e_test mail_views:mail_views_e2e_test reading_pane:reading_pane_e2e_test
        reply:reply_e2e_test send:send_e2e_test spell_menu:spell_menu_e2e_test console_log:console_log_test
        exit:exit_e2e_test files:files_e2e_test drafts:drafts_e2e_test desktop_ties:desktop_ties_e2e_test
        calendar:calendar_e2e_test startup:startup_e2e_test attachment_preview:attachment_preview_e2e_test
        cloud_session:cloud_session_e2e_test settings:settings_e2e_test
        moving:moving_e2e_test ai_settings:ai_settings_e2e_test tasks:tasks_e2e_test
        popout:popout_e2e_test pages:pages_e2e_test)
  string(REPLACE ":" ";" module ${module})
  list(GET module 0 name)
  list(GET module 1 file)
  add_test(NAME e2e.${name}
    COMMAND Python3::Interpreter -m unittest -v ${file}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
  set_tests_properties(e2e.${name} PROPERTIES
    ENVIRONMENT "${DARIV_E2E_ENVIRONMENT}"
    TIMEOUT 400 RESOURCE_GROUPS cpus:1)
endforeach()

# New-mail notifications of the whole program, on a private session bus with the test notification
# server (python3-dbus), which the test starts and stops: their batches and actions, and the
# notification beside the in-window toast as the window is hidden or in view.
foreach(module notifications:notifications_e2e_test new_mail_notice:new_mail_notice_e2e_test)
  string(REPLACE ":" ";" module ${module})
  list(GET module 0 name)
  list(GET module 1 file)
  add_test(NAME e2e.${name}
    COMMAND dbus-run-session -- $<TARGET_FILE:Python3::Interpreter> -m unittest -v ${file}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
  set_tests_properties(e2e.${name} PROPERTIES
    ENVIRONMENT "${DARIV_E2E_ENVIRONMENT}"
    TIMEOUT 400 RESOURCE_GROUPS cpus:1)
endforeach()

# The desktop services in real pages, on a private session bus with a notification server that the
# test starts (python3-dbus).
add_executable(desktop_services_tests desktop/webengine_main.cpp desktop/services_test.cpp desktop/clipboard_image_test.cpp)
target_link_libraries(desktop_services_tests PRIVATE dariv_qt dariv_test_support GTest::gtest)
target_precompile_headers(desktop_services_tests REUSE_FROM dariv_qt)
add_test(NAME desktop.services
  COMMAND dbus-run-session -- ${DARIV_ON_XVFB} $<TARGET_FILE:desktop_services_tests>)
set_tests_properties(desktop.services PROPERTIES
  ENVIRONMENT "${DARIV_TEST_CHROMIUM_FLAGS}" TIMEOUT 300 RESOURCE_GROUPS cpus:1)
