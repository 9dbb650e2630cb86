# The compiler cache, whenever the machine has ccache: it only launches the compiler, so flags and
# objects are those of a build without it, and a machine without it builds exactly as before.
#
# The cache lies outside the tree (ccache's own default, ~/.cache/ccache) and is shared by every
# clone: paths below the source tree are hashed relative to it and the build folder is left out of
# the hash, so a fresh clone elsewhere (CI after a session) reuses what the working tree compiled.
# The precompiled headers need the two PCH sloppinesses; the file-time ones let a fresh checkout,
# whose files are all new, use the direct mode. The settings are in cmake/ccache-launcher.
find_program(DARIV_CCACHE ccache)
set(DARIV_CCACHE_MAXSIZE "8G" CACHE STRING "Upper bound of the compiler cache's size")
if(DARIV_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/ccache-launcher ${DARIV_CCACHE}
      ${CMAKE_SOURCE_DIR} ${DARIV_CCACHE_MAXSIZE})
  message(STATUS "Compiler cache: ${DARIV_CCACHE}")
endif()
