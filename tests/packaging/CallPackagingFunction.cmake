# Runs one of the packaging's CMake functions for the tests (cmake -P) and
# prints its result:
#   -DLOOPBACK_HOST=HOST   TRUE or FALSE: whether HOST names this machine
#   -DCHANGELOG=FILE       the listing's <release> elements for FILE
if(DEFINED LOOPBACK_HOST)
  include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/FenrowLoopbackHost.cmake)
  fenrow_is_loopback_host("${LOOPBACK_HOST}" result)
elseif(DEFINED CHANGELOG)
  include(${CMAKE_CURRENT_LIST_DIR}/../../packaging/ChangelogReleases.cmake)
  fenrow_changelog_releases("${CHANGELOG}" result)
else()
  message(FATAL_ERROR "give LOOPBACK_HOST or CHANGELOG")
endif()
message("${result}")
