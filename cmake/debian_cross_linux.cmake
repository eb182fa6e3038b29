# Shared by the Linux cross toolchain files: Debian's cross compilers
# (g++-TRIPLET), with the tests run under qemu-user. Expects
# CMAKE_SYSTEM_PROCESSOR, cross_triplet and cross_qemu.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triplet}-g++)

# The cross C library and everything built for the target live here.
set(CMAKE_FIND_ROOT_PATH /usr/${cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run the built programs under the emulator, which takes the target's
# loader and libraries from the cross C library. The library path keeps the
# loader to that copy: where the target's own libc6 is installed beside the
# host's (multiarch), the loader would otherwise take that newer one, and a
# fork() in the emulated program hangs.
find_program(QEMU_PROGRAM ${cross_qemu})
if(QEMU_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_PROGRAM} -L /usr/${cross_triplet}
        -E LD_LIBRARY_PATH=/usr/${cross_triplet}/lib)
endif()
