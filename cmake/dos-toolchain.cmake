# SPDX-License-Identifier: MIT
# Freestanding 16-bit real-mode build with the host's g++: `-m16` code for a 386 or later,
# linked into flat .COM images by `ld` with our own start-up code and linker script
# (cmake/com.ld, cmake/dos-com.cmake).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(KRA_DOS ON CACHE BOOL "" FORCE)

# Function and data sections let the linker drop what a program does not use; every program
# shares its 64 KB segment with its stack.
set(KRA_DOS_FLAGS "-m16 -march=i386 -Os -ffreestanding -fno-pic -fno-asynchronous-unwind-tables -fno-stack-protector -fno-builtin -ffunction-sections -fdata-sections -DKRA_DOS=1")
set(CMAKE_C_FLAGS_INIT "${KRA_DOS_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${KRA_DOS_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "-m16 -DKRA_DOS=1")
# The release flags must not bring back -O2/-O3 code, which is larger, nor -DNDEBUG surprises.
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "")
set(CMAKE_C_FLAGS_MINSIZEREL_INIT "")

# Every executable of this build is a .COM image: ld with our linker script, no C library,
# no libgcc. Archives are grouped so that their order does not matter.
set(KRA_COM_LINKER_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/com.ld")
set(CMAKE_CXX_LINK_EXECUTABLE
    "ld -m elf_i386 -T ${KRA_COM_LINKER_SCRIPT} --gc-sections --orphan-handling=error -Map=<TARGET>.map <LINK_FLAGS> <OBJECTS> --start-group <LINK_LIBRARIES> --end-group -o <TARGET>")
set(CMAKE_C_LINK_EXECUTABLE "${CMAKE_CXX_LINK_EXECUTABLE}")
set(CMAKE_ASM_LINK_EXECUTABLE "${CMAKE_CXX_LINK_EXECUTABLE}")
