# Tests of the address book and of message files (included from
# CMakeLists.txt). The address-book test starts the directory service of its
# prefix; the msgconvert check runs the Linux reader on a file written
# under Wine.
cvx_add_test(addrbook_test addrbook_test.cpp LIBS mapi32obj cvxtestkit)
target_include_directories(addrbook_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
cvx_add_test(msgonstg_test msgonstg_test.cpp LIBS mapi32obj)
target_include_directories(msgonstg_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

add_executable(msgfile_write msgfile_write.cpp)
target_link_libraries(msgfile_write PRIVATE mapi32obj)
target_link_options(msgfile_write PRIVATE -static)
add_test(NAME msgconvert_reads_message_file
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/msgconvert_check.sh ${PROJECT_SOURCE_DIR}/tools/wine-run
                 $<TARGET_FILE:msgfile_write>)
set_tests_properties(msgconvert_reads_message_file PROPERTIES TIMEOUT 300)
cvx_add_test(addrbook_dialog_test addrbook_dialog_test.cpp GUI LIBS mapi32obj cvxmfc_guitest cvxtestkit)
target_include_directories(addrbook_dialog_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
