# The scanning service's quarantine road (library mirloqtine, linked by the
# Mirlo32 program): the quarantine thread, filing, alert mail, the
# quarantine-log client and the extent files.
add_library(mirloqtine STATIC
    ${CMAKE_CURRENT_LIST_DIR}/QtineLinks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/QtineObject.cpp
    ${CMAKE_CURRENT_LIST_DIR}/QtineAlert.cpp
    ${CMAKE_CURRENT_LIST_DIR}/QuarantineThread.cpp
    ${CMAKE_CURRENT_LIST_DIR}/QtLogClient.cpp
    ${CMAKE_CURRENT_LIST_DIR}/QtineExtent.cpp)
target_include_directories(mirloqtine PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(mirloqtine PUBLIC cvxshared cvxworkfile corvutil edk mapi32 fernwickidl fernwickformat ole32 oleaut32 uuid)

add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/qtine_tests)
