# Cross-compiles for 64-bit Arm (g++-aarch64-linux-gnu), tested under
# qemu-user (qemu-aarch64).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(cross_triplet aarch64-linux-gnu)
set(cross_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross_linux.cmake)
