# Cross build for the handheld: Debian's arm-linux-gnueabi toolchain (armel).
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabi.cmake
#
# The GP2X runs an ARM920T at 200 MHz: ARMv4T, no floating-point unit, 16 KB
# instruction and 16 KB data caches with 32-byte lines, no second level. armel is
# the soft-float EABI, so the code never needs an FPU; -mcpu=arm920t keeps the
# instruction set to ARMv4T (no CLZ, no DSP multiplies, no LDRD) and schedules for
# that core. -mtune alone would let the compiler use the ARMv5TE instructions that
# Debian's armel default allows and the handheld does not have. Debian's own armel
# C and C++ runtime is built for ARMv5TE: the programs linked here run under
# qemu-arm and on ARMv5 boards; the handheld's firmware brings its own runtime.
#
# Under this toolchain `char` is unsigned and `long` is 32 bits, which is what the
# tests of this build check that the code does not depend on.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)
# Position-dependent code: Debian's compiler makes position-independent executables
# by default, and then every access to the emulator's state goes through a base
# address formed again in each function (8% more instructions on a digi-drum tune).
# The handheld loads programs at a fixed address.
#
# No Thumb code runs in this program: everything here is compiled in ARM state, and
# Debian armel's C and C++ runtime, libgcc and SDL are ARM-state code too, so no
# function of ours is ever called from Thumb state. -mno-thumb-interwork lets a
# function that saved LR return with `pop {..., pc}` instead of restoring LR and
# then `bx lr` (one instruction less per return; the 68000 core's opcode handlers
# return once per emulated instruction). Leaf functions and calls through pointers
# still use BX, which costs the same as the ARMv4 forms.
set(CMAKE_C_FLAGS_INIT "-mcpu=arm920t -mfloat-abi=soft -fno-pie -mno-thumb-interwork")
set(CMAKE_CXX_FLAGS_INIT "-mcpu=arm920t -mfloat-abi=soft -fno-pie -mno-thumb-interwork")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-no-pie")

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and tools run under qemu-user, with the cross toolchain's runtime as the
# guest's root for the dynamic loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabi)
