# Diagnostics: the trace file, the event-log source, the logging front end,
# the trace library (also as jotwell.dll) and the language resources.
list(APPEND CVXSHARED_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DebugOut.cpp)
list(APPEND CVXSHARED_LIBS cvxwin32 version)

set(diag_tests ${CMAKE_CURRENT_LIST_DIR}/tests)
add_library(diagtestutil STATIC ${diag_tests}/DiagTestUtil.cpp)
target_include_directories(diagtestutil PUBLIC ${diag_tests} ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(diagtestutil PUBLIC advapi32)

add_executable(debugout_writer ${diag_tests}/debugout_writer.cpp)
target_link_libraries(debugout_writer PRIVATE cvxshared)
target_link_options(debugout_writer PRIVATE -static)

cvx_add_test(debugout_test ${diag_tests}/debugout_test.cpp LIBS cvxshared diagtestutil)
cvx_version_resource(debugout_test VERSION 5.5.101.7 DESCRIPTION "Trace file test")
add_dependencies(debugout_test debugout_writer)
