# Entry-id lists and the picker dialogs: folder picker, mailbox selection,
# scan-target list, directory picker, and what they ask of their hosts; the
# scan-type combo box and option summaries of the what-to-scan dialogs.
list(APPEND CVXSHARED_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/PickerHost.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/EIDList.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/FolderPicker.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/MBoxSelect.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/SelectList.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/DirPickDlg.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/ScanTaskControls.cpp)
list(APPEND CVXSHARED_LIBS edk comdlg32 comctl32)

# The English resources of the dialogs as a language DLL of their own (the
# tests load it; the programs' own language DLLs include Pickers.rc).
cvx_language_dll(pickers_lang RC ${CMAKE_CURRENT_SOURCE_DIR}/Pickers.rc OUTPUT_NAME CVXP0409
                 INCLUDES ${CMAKE_CURRENT_SOURCE_DIR})

set(CVX_PICKER_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
cvx_add_test(eidlist_test ${CVX_PICKER_TESTS}/eidlist_test.cpp LIBS cvxshared cvxtrace)
# The dialogs over the stand-in server's directory and store (the gap layer
# first: the services start through the service manager).
cvx_add_test(pickers_test ${CVX_PICKER_TESTS}/pickers_test.cpp ${CVX_PICKER_TESTS}/DirectoryTestUtil.cpp GUI
             LIBS cvxwin32 cvxshared cvxtrace cvxmfc_guitest mapi32 dapi cvxtestkit TIMEOUT 600)
target_include_directories(pickers_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/exchange/mapi/include)
add_dependencies(pickers_test pickers_lang Store Dsamain)
