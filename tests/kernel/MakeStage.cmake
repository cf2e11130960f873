# cmake -DBUILD_DIR=... -DSTAGE=... -DSAMPLE=... -DSCRIPTS=... -P MakeStage.cmake
# The build installed under STAGE as the package lays it out under /usr, and
# the sample mirror's tree under SAMPLE.
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE}
                        ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
                OUTPUT_QUIET RESULT_VARIABLE installed)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install into ${STAGE} failed: ${installed}")
endif()
if(NOT EXISTS ${SAMPLE}/ftp/Ro_RES/RO_RES.rar)
  execute_process(COMMAND ${SCRIPTS}/make-sample-data ${SAMPLE} OUTPUT_QUIET RESULT_VARIABLE made)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "make-sample-data failed: ${made}")
  endif()
endif()
