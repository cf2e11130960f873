# Read by cpack before it packages anything (CPACK_PROJECT_CONFIG_FILE): a
# package that downloads from this machine would fetch every user's update
# from whoever binds that port first, so only a package that says it is a demo
# may keep the sample mirror's host.
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/FenrowLoopbackHost.cmake")
fenrow_is_loopback_host("${CPACK_FENROW_DOWNLOAD_HOST}" fenrow_loopback)
if(fenrow_loopback AND NOT CPACK_FENROW_DEMO_PACKAGE)
  message(FATAL_ERROR
    "fenrow: refusing to package a program that downloads from this machine "
    "(FENROW_DOWNLOAD_HOST is \"${CPACK_FENROW_DOWNLOAD_HOST}\"). Configure the "
    "download server's host with -DFENROW_DOWNLOAD_HOST=HOST[:PORT], or ask for "
    "a demo package with -DFENROW_DEMO_PACKAGE=ON.")
endif()
