# SPDX-License-Identifier: MIT
# kra_add_com(<target> OUTPUT <FILE.COM> SOURCES <src>... [LIBRARIES <lib>...] [STACK_BYTES <n>])
#
# Builds a flat .COM program of the DOS build: the sources and libraries linked by ld with
# cmake/com.ld behind the start-up code of lowlevel/dos (crt0.S, which calls
# `extern "C" uint8_t DosMain(const char* tail, uint16_t length)`), memcpy and friends, and the
# real platform (lowlevel/dos/real_platform.h). The image lands in the build directory's
# top as <FILE.COM>.
function(kra_add_com target)
  cmake_parse_arguments(PARSE_ARGV 1 COM "" "OUTPUT;STACK_BYTES" "SOURCES;LIBRARIES")
  if(NOT COM_OUTPUT)
    message(FATAL_ERROR "kra_add_com(${target}): OUTPUT is required")
  endif()
  add_executable(${target} ${COM_SOURCES})
  target_link_libraries(${target} PRIVATE ${COM_LIBRARIES} kra_dos_platform)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:kra_dos_start>)
  if(COM_STACK_BYTES)
    target_link_options(${target} PRIVATE "--defsym=__stack_bytes=${COM_STACK_BYTES}")
  endif()
  get_filename_component(stem ${COM_OUTPUT} NAME_WE)
  get_filename_component(suffix ${COM_OUTPUT} EXT)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${stem}
    SUFFIX ${suffix}
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
    LINK_DEPENDS ${KRA_COM_LINKER_SCRIPT})
endfunction()
