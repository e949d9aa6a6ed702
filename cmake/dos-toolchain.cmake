# Freestanding 16-bit real-mode build with the host's g++: `-m16` code for a 386 or later,
# linked into flat .COM images by `ld` with our own start-up code and linker script.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(KRA_DOS ON CACHE BOOL "" FORCE)

set(KRA_DOS_FLAGS "-m16 -march=i386 -Os -ffreestanding -fno-pic -fno-asynchronous-unwind-tables -fno-stack-protector -fno-builtin -DKRA_DOS=1")
set(CMAKE_C_FLAGS_INIT "${KRA_DOS_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${KRA_DOS_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "-m16 -DKRA_DOS=1")
