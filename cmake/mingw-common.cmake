# Shared part of the MinGW-w64 toolchain files. The including file sets
# CVX_MINGW_TRIPLE (i686-w64-mingw32 or x86_64-w64-mingw32).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER   ${CVX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CVX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${CVX_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${CVX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Every test program runs under Wine through the project's runner.
get_filename_component(_cvx_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_cvx_root}/tools/wine-run")
