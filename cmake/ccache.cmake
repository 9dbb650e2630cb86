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

# With DARIV_RECORD_CPU every compile and link also goes through cmake/cpu-time-launcher, which
# appends its CPU seconds to .cpu_log in the build folder: scripts/build-cost reads it. For a cold
# measure, build with CCACHE_DISABLE=1 (ccache then only runs the compiler).
option(DARIV_RECORD_CPU "Record each compile's and link's CPU time (scripts/build-cost)" OFF)
if(DARIV_RECORD_CPU)
  set(DARIV_CPU_RECORDER ${CMAKE_SOURCE_DIR}/cmake/cpu-time-launcher ${CMAKE_BINARY_DIR}/.cpu_log)
  list(PREPEND CMAKE_CXX_COMPILER_LAUNCHER ${DARIV_CPU_RECORDER})
  set(CMAKE_CXX_LINKER_LAUNCHER ${DARIV_CPU_RECORDER})
endif()
