# DOSBox end-to-end tests of the grabbers with the real hot key (included by grab/ in the DOS
# build): the foreground programs they interrupt, and the test itself.
foreach(mode 10 12)
  if(mode STREQUAL 10)
    set(lines 350)
  else()
    set(lines 480)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/DRAW${mode}.COM)
  kra_add_fixture_com(${out} ${PROJECT_SOURCE_DIR}/tests/grab/dosbox_draw.S
                      DEFINES MODE=0x${mode} LINES=${lines})
  list(APPEND kra_grab_draw_programs ${out})
endforeach()
set(out ${CMAKE_CURRENT_BINARY_DIR}/REGS.COM)
kra_add_fixture_com(${out} ${PROJECT_SOURCE_DIR}/tests/grab/dosbox_registers.S)
list(APPEND kra_grab_draw_programs ${out})
add_custom_target(kra_grab_draw_programs ALL DEPENDS ${kra_grab_draw_programs})

find_program(KRA_PYTHON python3 REQUIRED)
add_test(NAME grab_dosbox_hot_key
         COMMAND ${KRA_PYTHON} ${PROJECT_SOURCE_DIR}/tests/grab/dosbox_hot_key_test.py
                 ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(grab_dosbox_hot_key PROPERTIES TIMEOUT 600)
add_test(NAME grab_dosbox_memory
         COMMAND ${KRA_PYTHON} ${PROJECT_SOURCE_DIR}/tests/grab/dosbox_memory_test.py
                 ${CMAKE_CURRENT_BINARY_DIR} ${PROJECT_BINARY_DIR})
set_tests_properties(grab_dosbox_memory PROPERTIES TIMEOUT 300)
