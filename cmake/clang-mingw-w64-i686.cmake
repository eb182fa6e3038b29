# Cross-compiles for 32-bit Windows with Debian's clang and lld, for the MinGW
# ABI: the headers and import libraries of mingw-w64 (g++-mingw-w64-i686), the
# C++ library and run-time support of its GCC (the win32 threads flavour, as
# the GCC build uses).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(mingw_triplet i686-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${mingw_triplet})
set(CMAKE_CXX_COMPILER_TARGET ${mingw_triplet})
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)
set(CMAKE_OBJDUMP ${mingw_triplet}-objdump CACHE FILEPATH "objdump that reads the .exe")

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian names GCC's folder by version and threads flavour (12-win32), which
# clang 14 does not take for a GCC version: the C++ headers and libgcc are
# named here. A clang that finds them itself drops the duplicates.
file(GLOB gcc_dirs LIST_DIRECTORIES true /usr/lib/gcc/${mingw_triplet}/*-win32)
list(SORT gcc_dirs COMPARE NATURAL)
list(POP_BACK gcc_dirs gcc_dir)
if(NOT gcc_dir)
    message(FATAL_ERROR "No MinGW-w64 GCC (win32 threads) under /usr/lib/gcc/${mingw_triplet}: "
        "install Debian's g++-mingw-w64-i686")
endif()
set(cxx_include ${gcc_dir}/include/c++)
set(CMAKE_CXX_FLAGS_INIT
    "-isystem ${cxx_include} -isystem ${cxx_include}/${mingw_triplet} -isystem ${cxx_include}/backward")
# lld, and no link time in the .exe's header, so that the same sources give
# the same .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -L${gcc_dir} -Wl,--no-insert-timestamp")

# Tests run the built program under Wine.
find_program(WINE_PROGRAM wine)
if(WINE_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_PROGRAM})
endif()
