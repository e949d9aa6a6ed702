# SPDX-License-Identifier: MIT
# kra_add_fixture_com(<OUTPUT FILE.COM> <SOURCE file.S> [DEFINES NAME=VALUE ...]
#                     [DEPENDS files it includes ...])
#
# Assembles one test program of our own, a few hand-written instructions with no start-up code
# or libraries, into a flat .COM image at origin 100h: the foreground programs and fixtures that
# the DOSBox tests and the CPU-emulator harness run. Products go through kra_add_com instead.
function(kra_add_fixture_com output source)
  cmake_parse_arguments(PARSE_ARGV 2 FIX "" "" "DEFINES;DEPENDS")
  set(defines)
  foreach(d ${FIX_DEFINES})
    list(APPEND defines -D${d})
  endforeach()
  get_filename_component(dir ${output} DIRECTORY)
  get_filename_component(name ${output} NAME)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND gcc -m16 -c ${defines} ${source} -o ${output}.o
    COMMAND ld -m elf_i386 --oformat binary -Ttext 0x100 -e _start ${output}.o -o ${output}
    DEPENDS ${source} ${FIX_DEPENDS}
    COMMENT "Test program ${name}"
    VERBATIM)
endfunction()
