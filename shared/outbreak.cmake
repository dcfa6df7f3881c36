# The outbreak pipe's format (OutbreakPipe.h, header only): the scanning
# service serves the pipe, the outbreak service stand-in
# (platform/outside/flarewatch) is its client; both use this one definition.
add_library(outbreakpipe INTERFACE)
target_include_directories(outbreakpipe INTERFACE ${CMAKE_CURRENT_LIST_DIR})

cvx_add_test(outbreakpipe_test ${CMAKE_CURRENT_LIST_DIR}/tests/outbreakpipe_test.cpp LIBS outbreakpipe)
