# The engine-holder counter (CSharedCounter): the body-scan DLL counts itself,
# the update service and the installer wait on it.
list(APPEND CVXSHARED_SOURCES ${CMAKE_CURRENT_LIST_DIR}/SharedCounter.cpp)
list(APPEND CVXSHARED_LIBS advapi32)

cvx_add_test(sharedcounter_test ${CMAKE_CURRENT_LIST_DIR}/tests/sharedcounter_test.cpp LIBS cvxshared_tracefile cvxshared)
