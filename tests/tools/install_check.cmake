# SPDX-License-Identifier: MIT
# cmake -DBUILD=<host build> -DPREFIX=<empty folder> -P install_check.cmake
#
# Installs the host build as a user would and checks that everything is in place and runs from
# there: the programs, the DOS programs, the man pages made from --help, and the README.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(f bin/kra bin/kraconv share/kra/dos/KRACONV.COM share/kra/dos/KRAGRAB.COM
          share/kra/dos/KROGRAB.COM share/man/man1/kra.1 share/man/man1/kraconv.1
          share/doc/kra/README.md)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# Where kraconv is built without a window, the program it hands a run with a display to.
if(EXISTS ${BUILD}/convert/host/kraconv-window AND
   NOT EXISTS ${PREFIX}/libexec/kra/kraconv-window)
  message(FATAL_ERROR "not installed: libexec/kra/kraconv-window")
endif()
execute_process(COMMAND ${PREFIX}/bin/kra --version OUTPUT_VARIABLE version RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT version MATCHES "^kra [0-9]")
  message(FATAL_ERROR "the installed kra does not run: ${version}")
endif()
# The page has every command's own help, input rules included.
file(READ ${PREFIX}/share/man/man1/kra.1 page)
foreach(text "kra to-png" "kra from-png" "kra view" "Input: each FILE")
  string(FIND "${page}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "kra.1 lacks \"${text}\"")
  endif()
endforeach()
file(READ ${PREFIX}/share/man/man1/kraconv.1 page)
string(FIND "${page}" "PCX" at)
if(at EQUAL -1)
  message(FATAL_ERROR "kraconv.1 does not describe the converter")
endif()
file(REMOVE_RECURSE ${PREFIX})
