# SPDX-License-Identifier: MIT
# What `cmake --install build/host` puts in place under the prefix:
#   bin/kra, bin/kraconv                   the host programs
#   libexec/kra/kraconv-window            kraconv's window, where kraconv is built without one
#   share/kra/dos/KRACONV.COM, KRAGRAB.COM, KROGRAB.COM   the DOS programs, from the DOS build
#   share/man/man1/kra.1, kraconv.1       made from the programs' own --help by help2man
#   share/doc/kra/README.md
install(TARGETS kra kraconv RUNTIME DESTINATION bin)
# The converter's window program, where kraconv is built without a window of its own.
if(TARGET kraconv-window)
  install(TARGETS kraconv-window RUNTIME DESTINATION libexec/kra)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/kra)

# The man pages are made at build time, so that they always say what the built programs say.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(KRA_HELP2MAN help2man)
if(KRA_HELP2MAN)
  set(man_dir ${PROJECT_BINARY_DIR}/man)
  set(pages)
  foreach(page "kra|looks at image files and converts them to and from PNG"
               "kraconv|converts a 16-colour PCX picture into an image file")
    string(REPLACE "|" ";" page "${page}")
    list(GET page 0 program)
    list(GET page 1 name)
    add_custom_command(
      OUTPUT ${man_dir}/${program}.1
      COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/man-page
              $<TARGET_FILE:${program}> ${name} ${man_dir}/${program}.1
      DEPENDS ${program} ${PROJECT_SOURCE_DIR}/scripts/man-page
      COMMENT "Man page ${program}.1"
      VERBATIM)
    list(APPEND pages ${man_dir}/${program}.1)
  endforeach()
  add_custom_target(kra_man_pages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION share/man/man1)
else()
  message(WARNING "help2man not found: no man pages are made or installed (scripts/deps "
                  "installs it)")
endif()

# The DOS programs come from the DOS build, which is brought up to date (and configured when
# there is none yet) at install time, as the host tests that load them do.
if(NOT KRA_DOS_BUILD_DIR)
  set(KRA_DOS_BUILD_DIR ${PROJECT_SOURCE_DIR}/build/dos)
endif()
install(CODE "execute_process(COMMAND \${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                -DBINARY_DIR=${KRA_DOS_BUILD_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/build-dos.cmake
                RESULT_VARIABLE status)
              if(NOT status EQUAL 0)
                message(FATAL_ERROR \"the DOS programs could not be built\")
              endif()")
install(FILES ${KRA_DOS_BUILD_DIR}/KRACONV.COM ${KRA_DOS_BUILD_DIR}/KRAGRAB.COM
              ${KRA_DOS_BUILD_DIR}/KROGRAB.COM
        DESTINATION share/kra/dos)
