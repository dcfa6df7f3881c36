# The scanning service's outbreak pipe server (library mirlooutbreak, linked
# by the Mirlo32 program). The pipe's line form is shared/OutbreakPipe.h.
add_library(mirlooutbreak STATIC ${CMAKE_CURRENT_LIST_DIR}/OutbreakActions.cpp)
target_include_directories(mirlooutbreak PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(mirlooutbreak PUBLIC cvxshared outbreakpipe ole32 advapi32)
