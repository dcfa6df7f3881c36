# 64-bit Windows target, for hosts that cannot execute 32-bit x86 code
# (tools/setup chooses it; see the README).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CVX_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
