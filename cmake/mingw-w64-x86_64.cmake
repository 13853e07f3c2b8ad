# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUMA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUMA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUMA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUMA_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUMA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The cross-built dependencies of app.exe (scripts/build-windows.sh), searched
# like the toolchain's own root. Read from the environment too, so that
# try_compile projects and the dependencies' own builds see it.
if(NOT QUMA_WIN_DEPS AND DEFINED ENV{QUMA_WIN_DEPS})
  set(QUMA_WIN_DEPS $ENV{QUMA_WIN_DEPS})
endif()
if(QUMA_WIN_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QUMA_WIN_DEPS})
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUMA_WIN_DEPS)
endif()
