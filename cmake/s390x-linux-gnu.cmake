# Cross-compiles for 64-bit IBM Z, big-endian (g++-s390x-linux-gnu), tested
# under qemu-user (qemu-s390x).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(cross_triplet s390x-linux-gnu)
set(cross_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross_linux.cmake)
