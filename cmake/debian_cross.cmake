# Cross-compiles for a Linux architecture of Debian with Debian's cross
# compiler (g++-TRIPLET), the tests run under qemu-user. The architecture is
# Debian's name for it (armhf, arm64, i386, mips64el, ppc64el, riscv64,
# s390x, ...), in REVERSE_DEMO_CROSS_ARCH (a cache variable, or the
# environment's, as the cross presets pass it); the GNU triplet, the CPU and
# the emulator are worked out from it by dpkg-architecture.
# tools/cross_test.sh ARCH sets it and prepares what the tests need.
if(NOT REVERSE_DEMO_CROSS_ARCH)
    set(REVERSE_DEMO_CROSS_ARCH "$ENV{REVERSE_DEMO_CROSS_ARCH}")
endif()
if(NOT REVERSE_DEMO_CROSS_ARCH)
    message(FATAL_ERROR "The cross build needs the target's Debian architecture: run "
        "tools/cross_test.sh ARCH (armhf, arm64, i386, mips64el, ppc64el, riscv64, s390x, ...), "
        "which builds and tests it, or set REVERSE_DEMO_CROSS_ARCH.")
endif()
# The builds that CMake tries while it looks at the compiler read this file too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES REVERSE_DEMO_CROSS_ARCH)

foreach(field IN ITEMS GNU_TYPE GNU_CPU)
    execute_process(
        COMMAND dpkg-architecture -a ${REVERSE_DEMO_CROSS_ARCH} -qDEB_HOST_${field}
        OUTPUT_VARIABLE cross_${field} OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT cross_${field})
        message(FATAL_ERROR "dpkg-architecture (Debian's dpkg-dev) does not know the "
            "architecture '${REVERSE_DEMO_CROSS_ARCH}'")
    endif()
endforeach()
set(cross_triplet ${cross_GNU_TYPE})

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${cross_GNU_CPU})
set(CMAKE_C_COMPILER ${cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triplet}-g++)

# The cross C library and everything built for the target live here.
set(CMAKE_FIND_ROOT_PATH /usr/${cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu names a few CPUs its own way.
set(qemu_cpu ${cross_GNU_CPU})
if(qemu_cpu MATCHES "^i[3-6]86$")
    set(qemu_cpu i386)
elseif(qemu_cpu STREQUAL "powerpc64le")
    set(qemu_cpu ppc64le)
elseif(qemu_cpu STREQUAL "powerpc")
    set(qemu_cpu ppc)
endif()

# Tests run the built programs under the emulator, which takes the target's
# loader and libraries from the cross C library. The library path keeps the
# loader to that copy: where the target's own libc6 is installed beside the
# host's (multiarch), the loader would otherwise take that newer one, and a
# fork() in the emulated program hangs.
find_program(QEMU_PROGRAM qemu-${qemu_cpu})
if(QEMU_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_PROGRAM} -L /usr/${cross_triplet}
        -E LD_LIBRARY_PATH=/usr/${cross_triplet}/lib)
endif()
