# Cross-build for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, which
# std::thread, std::jthread and std::mutex need). Test programs run under Wine.
#
# The Windows libraries (RE2, GoogleTest, Boost.URL, header-only fmt/nlohmann-json/Boost) are
# prepared by `scripts/build-windows --deps-only` into build-windows/deps/prefix; set the
# environment variable ZU_WINDOWS_DEPS to use another prefix. The environment is used rather
# than a cache variable so that try_compile projects, which re-read this file, see the same one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(ZU_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZU_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZU_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZU_MINGW_TRIPLE}-windres)

get_filename_component(ZU_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(DEFINED ENV{ZU_WINDOWS_DEPS})
  set(ZU_WINDOWS_DEPS "$ENV{ZU_WINDOWS_DEPS}")
else()
  set(ZU_WINDOWS_DEPS "${ZU_SOURCE_ROOT}/build-windows/deps/prefix")
endif()

# Only the MinGW sysroot and our own prefix: a glibc header or a Linux archive found by a
# find_* call breaks the build in ways that are hard to trace back.
set(CMAKE_FIND_ROOT_PATH /usr/${ZU_MINGW_TRIPLE} "${ZU_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config would otherwise answer with the host's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${ZU_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Source paths compiled into the program (RE2 names its source files in its log messages)
# are written relative to the checkout, so that checkouts in two folders build the same bytes.
set(CMAKE_C_FLAGS_INIT "-ffile-prefix-map=${ZU_SOURCE_ROOT}/=")
set(CMAKE_CXX_FLAGS_INIT "-ffile-prefix-map=${ZU_SOURCE_ROOT}/=")

# The C and C++ runtimes and winpthread go into the executable, so zu.exe needs no DLL beyond
# those every Windows has.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR "${ZU_SOURCE_ROOT}/scripts/wine-run")
