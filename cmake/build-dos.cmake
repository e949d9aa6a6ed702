# SPDX-License-Identifier: MIT
# cmake -DSOURCE_DIR=<tree> -DBINARY_DIR=<dos build> -P build-dos.cmake
#
# Brings the DOS build up to date (configuring it first when it does not exist yet), for the host
# tests that load its .COM programs into the CPU-emulator harness: run as the fixture of those
# tests, it lets `ctest --preset host` work on a fresh clone without a separate DOS build step.
if(NOT EXISTS ${BINARY_DIR}/CMakeCache.txt)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G Ninja
            -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/dos-toolchain.cmake
            -DCMAKE_BUILD_TYPE=MinSizeRel
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the DOS build could not be configured in ${BINARY_DIR}")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the DOS build in ${BINARY_DIR} failed")
endif()
