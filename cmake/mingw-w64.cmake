# Cross build for 64-bit Windows with Debian's MinGW-w64, tests run under
# Wine:  cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# The executables are linked statically (no DLL beside phonebook.exe). ctest
# runs them through Wine's 64-bit loader with a Wine prefix of the build's
# own (created on first use, without dialogs) and Wine's own diagnostics off.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PHONEBOOK_MINGW_TRIPLE x86_64-w64-mingw32)
# CFLAGS, CXXFLAGS, CPPFLAGS and LDFLAGS in the environment are the build
# machine's, for its ELF programs (dpkg-buildflags exports them so, with
# -Wl,-z,relro and the like): a Windows build takes none of them. Its linker
# keeps ASLR, high-entropy addresses and DEP on by default.
foreach(flags IN ITEMS CFLAGS CXXFLAGS CPPFLAGS LDFLAGS)
  unset(ENV{${flags}})
endforeach()
# The posix-threads variant: GoogleTest's std::mutex needs it with GCC 12.
# (GoogleTest's project enables C as well.)
find_program(CMAKE_CXX_COMPILER NAMES ${PHONEBOOK_MINGW_TRIPLE}-g++-posix ${PHONEBOOK_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${PHONEBOOK_MINGW_TRIPLE}-gcc-posix ${PHONEBOOK_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${PHONEBOOK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PHONEBOOK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian's wine64 package installs its loader here, and no `wine` command.
find_program(PHONEBOOK_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(PHONEBOOK_WINE64 NAMES wine64)
if(PHONEBOOK_WINE64)
  get_filename_component(PHONEBOOK_WINE_DIR ${PHONEBOOK_WINE64} DIRECTORY)
  # mscoree and mshtml off: a new prefix would otherwise offer to install
  # Wine's .NET and HTML engines.
  set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env
    WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix
    WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml=
    ${PHONEBOOK_WINE64})
endif()
