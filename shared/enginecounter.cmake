# The engine-holder counter (CSharedCounter): the body-scan DLL counts itself,
# the update service and the installer wait on it. And the outbreak DLL's
# binding (COBInterface) of the body-scan DLL and the store monitor worker.
# The engine's end-of-life check (EngineEol) of both.
list(APPEND CVXSHARED_SOURCES ${CMAKE_CURRENT_LIST_DIR}/SharedCounter.cpp ${CMAKE_CURRENT_LIST_DIR}/OBInterface.cpp
     ${CMAKE_CURRENT_LIST_DIR}/EngineEol.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/EngineEol.cpp PROPERTIES
    INCLUDE_DIRECTORIES ${CMAKE_SOURCE_DIR}/platform/outside/torscan32)
list(APPEND CVXSHARED_LIBS advapi32)

cvx_add_test(sharedcounter_test ${CMAKE_CURRENT_LIST_DIR}/tests/sharedcounter_test.cpp LIBS cvxshared_tracefile cvxshared)
