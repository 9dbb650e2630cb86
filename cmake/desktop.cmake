# The desktop host: Qt windows, web views, the bridge and the tray around the core.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets WebEngineCore WebEngineWidgets WebChannel DBus)
set(CMAKE_AUTOMOC ON)

file(GLOB DARIV_QT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/qt/*.cpp)
add_executable(dariv src/main.cpp ${DARIV_QT_SOURCES})
target_link_libraries(dariv PRIVATE dariv_core Qt6::Widgets Qt6::WebEngineWidgets Qt6::WebChannel Qt6::DBus)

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
file(GLOB DARIV_QT_RESOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/qt/resources/*)
if(DARIV_QT_RESOURCES)
  qt_add_resources(dariv "host" PREFIX "/host" BASE ${CMAKE_SOURCE_DIR}/src/platform/qt/resources
                   FILES ${DARIV_QT_RESOURCES})
endif()
