# Cross toolchain for the Cortex-M33 build (Debian's arm-none-eabi-gcc and
# newlib): bare metal, hard float, Thumb-2.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "")
# There is no operating system to run a test program on: check the compilers
# with a static library instead of a linked executable.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(M33_CPU_FLAGS "-mcpu=cortex-m33 -mthumb -mfloat-abi=hard -mfpu=fpv5-sp-d16")
set(CMAKE_C_FLAGS_INIT "${M33_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${M33_CPU_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${M33_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${M33_CPU_FLAGS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
