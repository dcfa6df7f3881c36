# Entry-id lists and the picker dialogs: folder picker, mailbox selection,
# scan-target list, directory picker, and what they ask of their hosts.
list(APPEND CVXSHARED_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/PickerHost.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/EIDList.cpp)

set(CVX_PICKER_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
cvx_add_test(eidlist_test ${CVX_PICKER_TESTS}/eidlist_test.cpp LIBS cvxshared cvxtrace)
