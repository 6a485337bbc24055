# Cross build for 64-bit Windows with Debian's MinGW-w64 (POSIX threads, so
# std::thread and std::mutex work). scripts/build-windows.sh uses it:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DTARNPLC_WIN32_PREFIX=<cross-built dependencies> ...
# The programs link statically, so they run with nothing beside them but the
# system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARNPLC_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARNPLC_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNPLC_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNPLC_MINGW}-windres)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The dependencies' cross prefix: the compiler's own sysroot and that prefix
# are searched for libraries, headers and CMake packages, never the build
# machine's; programs (pkg-config, python) come from the build machine.
set(TARNPLC_WIN32_PREFIX "" CACHE PATH "Prefix of the cross-built dependencies")
if(NOT TARNPLC_WIN32_PREFIX)
  message(FATAL_ERROR "TARNPLC_WIN32_PREFIX names no folder (scripts/build-windows.sh sets it)")
endif()
get_filename_component(TARNPLC_WIN32_PREFIX "${TARNPLC_WIN32_PREFIX}" ABSOLUTE)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNPLC_WIN32_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${TARNPLC_MINGW} ${TARNPLC_WIN32_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the prefix's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${TARNPLC_WIN32_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
