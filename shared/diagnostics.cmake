# Diagnostics: the trace file, the event-log source, the logging front end,
# the trace library (also as jotwell.dll) and the language resources.
list(APPEND CVXSHARED_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AdminOnlyMailslot.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DebugOut.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DiagTraceLib.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NTEvent.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SystemLogging.cpp)
# The function types of the outside DLLs loaded by name (no linking).
add_library(cvxdiag_outside_api INTERFACE)
target_include_directories(cvxdiag_outside_api INTERFACE
    ${CVX_SOURCE_ROOT}/platform/outside/zytevent ${CVX_SOURCE_ROOT}/platform/outside/zytlogdb)
list(APPEND CVXSHARED_LIBS cvxwin32 cvxeventlog version cvxdiag_outside_api)

# Linked ahead of cvxshared by the modules whose own diagnostics trace into
# the trace file instead of the trace library (see DiagTrace.h).
add_library(cvxshared_tracefile OBJECT ${CMAKE_CURRENT_LIST_DIR}/DiagTraceFile.cpp)
target_link_libraries(cvxshared_tracefile PUBLIC cvxmfc)
target_include_directories(cvxshared_tracefile PUBLIC ${CMAKE_CURRENT_LIST_DIR})

set(diag_tests ${CMAKE_CURRENT_LIST_DIR}/tests)
add_library(diagtestutil STATIC ${diag_tests}/DiagTestUtil.cpp)
target_include_directories(diagtestutil PUBLIC ${diag_tests} ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(diagtestutil PUBLIC cvxtestkit advapi32)

add_executable(debugout_writer ${diag_tests}/debugout_writer.cpp)
target_link_libraries(debugout_writer PRIVATE cvxshared_tracefile cvxshared)
target_link_options(debugout_writer PRIVATE -static)

cvx_add_test(debugout_test ${diag_tests}/debugout_test.cpp LIBS cvxshared diagtestutil)
cvx_version_resource(debugout_test VERSION 5.5.101.7 DESCRIPTION "Trace file test")
add_dependencies(debugout_test debugout_writer)

# The trace library: linked in (cvxtrace, not exported) or imported by name
# from its DLL build jotwell.dll, which adds the log-database destination.
# A module links one of the two; cvxshared's logging needs one of them.
add_library(cvxtrace STATIC ${CMAKE_CURRENT_LIST_DIR}/TraceLib.cpp)
target_include_directories(cvxtrace PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(cvxtrace PUBLIC cvxmfc cvxwin32)

add_library(jotwell SHARED
    ${CMAKE_CURRENT_LIST_DIR}/TraceLib.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TraceToDB.cpp
    ${CMAKE_CURRENT_LIST_DIR}/jotwell.def)
set_target_properties(jotwell PROPERTIES PREFIX "")
target_include_directories(jotwell PUBLIC ${CMAKE_CURRENT_LIST_DIR}
    ${CVX_SOURCE_ROOT}/platform/outside/zytlogdb)
target_link_libraries(jotwell PUBLIC cvxmfc PRIVATE cvxwin32)
target_link_options(jotwell PRIVATE -static)
cvx_version_resource(jotwell DESCRIPTION "Trace library")
add_dependencies(jotwell ZytLogDB)  # loaded from jotwell's folder

cvx_add_test(tracelib_test ${diag_tests}/tracelib_test.cpp LIBS cvxtrace)
cvx_add_test(logpipe_test ${diag_tests}/logpipe_test.cpp LIBS jotwell logserviceprocess diagtestutil)
add_dependencies(logpipe_test logservice ZytLogDB)

cvx_add_test(ntevent_test ${diag_tests}/ntevent_test.cpp LIBS cvxshared cvxtrace tracecatcher)
cvx_add_test(systemlogging_test ${diag_tests}/systemlogging_test.cpp LIBS cvxshared cvxtrace zyteventfile diagtestutil tracecatcher)
add_dependencies(systemlogging_test zytevent)

# Language resources: test DLLs in the test's folder under the names the
# loader builds, and empty help files.
list(APPEND CVXSHARED_SOURCES ${CMAKE_CURRENT_LIST_DIR}/LanguageResource.cpp)
set(lang_dlls)
foreach(name TEST0407 TEST0409 TEST0411 TE0409)
    set(TAG ${name})
    configure_file(${diag_tests}/langtest.rc.in ${CMAKE_CURRENT_BINARY_DIR}/lang/${name}.rc @ONLY)
    cvx_language_dll(langtest_${name} RC ${CMAKE_CURRENT_BINARY_DIR}/lang/${name}.rc OUTPUT_NAME ${name})
    list(APPEND lang_dlls langtest_${name})
endforeach()
foreach(name HLPT0407.HLP HLPT0409.HLP)
    file(WRITE ${CMAKE_BINARY_DIR}/bin/${name} "")
endforeach()
cvx_add_test(language_test ${diag_tests}/language_test.cpp LIBS cvxshared diagtestutil)
add_dependencies(language_test ${lang_dlls})
