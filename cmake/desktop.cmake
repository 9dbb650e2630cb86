# The desktop host: Qt windows, web views and the bridge around the core.
#
#   dariv_qt  static library of src/platform/qt (linked by the program and the desktop tests),
#             with the bridge bootstrap embedded under :/host/. Built once, without sanitizers: it
#             parses nothing from servers and its lifetimes are Qt's
#   dariv     the program, with the built web application embedded under :/web/
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets WebEngineCore WebEngineWidgets WebChannel DBus PrintSupport)

file(GLOB DARIV_QT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/qt/*.cpp
     ${CMAKE_SOURCE_DIR}/src/platform/qt/services/*.cpp)
file(GLOB DARIV_QT_RESOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/qt/resources/*)

add_library(dariv_qt STATIC ${DARIV_QT_SOURCES})
set_target_properties(dariv_qt PROPERTIES AUTOMOC ON)
target_include_directories(dariv_qt PUBLIC ${CMAKE_SOURCE_DIR}/src)
# AppContext has a member called emit: Qt's keyword macros must stay off wherever both meet.
target_compile_definitions(dariv_qt PUBLIC QT_NO_KEYWORDS)
target_link_libraries(dariv_qt PUBLIC dariv_core Qt6::Widgets Qt6::WebEngineCore Qt6::WebEngineWidgets
                      Qt6::WebChannel Qt6::DBus Qt6::PrintSupport X11 xcb)
# Qt's headers and the core's cost a Qt unit more to parse than its own code does to compile: one
# precompiled header of both serves the library, the program's entry, the desktop tests and the
# benchmarks (they share the library's flags).
target_precompile_headers(dariv_qt PRIVATE ${DARIV_PRECOMPILED}
  <QObject> <QString> <QPointer> <QUrl> <QDir> <QFile> <QCoreApplication> <QApplication>
  <QWebEnginePage> <QWebEngineProfile> <QWebEngineView>)
qt_add_resources(dariv_qt "host" PREFIX "/host" BASE ${CMAKE_SOURCE_DIR}/src/platform/qt/resources
                 FILES ${DARIV_QT_RESOURCES})
# The application icon: window icon and tray icon.
qt_add_resources(dariv_qt "icons" PREFIX "/icons" BASE ${CMAKE_SOURCE_DIR}/icons
                 FILES ${CMAKE_SOURCE_DIR}/icons/32x32.png ${CMAKE_SOURCE_DIR}/icons/128x128.png)

add_executable(dariv src/main.cpp)
# Every library the program links is listed with its licence for the About panel; one linked
# without an entry fails the build rather than ship unlisted.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(TARGET dariv POST_BUILD
                   COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check_linked_licences.py
                           $<TARGET_FILE:dariv> ${CMAKE_SOURCE_DIR}/licences/host-packages.txt
                   VERBATIM)
target_link_libraries(dariv PRIVATE dariv_qt)
target_precompile_headers(dariv REUSE_FROM dariv_qt)

# The built web application is embedded, served from our own scheme.
if(NOT EXISTS "${DARIV_WEB_DIST}/index.html")
  message(FATAL_ERROR "No built web application in ${DARIV_WEB_DIST}: build it first (make web)")
endif()
file(GLOB_RECURSE DARIV_WEB_FILES CONFIGURE_DEPENDS RELATIVE ${DARIV_WEB_DIST} ${DARIV_WEB_DIST}/*)
set(DARIV_WEB_RESOURCES)
foreach(f ${DARIV_WEB_FILES})
  set_source_files_properties(${DARIV_WEB_DIST}/${f} PROPERTIES QT_RESOURCE_ALIAS ${f})
  list(APPEND DARIV_WEB_RESOURCES ${DARIV_WEB_DIST}/${f})
endforeach()
qt_add_resources(dariv "web" PREFIX "/web" FILES ${DARIV_WEB_RESOURCES})
