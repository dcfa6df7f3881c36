# The configuration model: the configuration object with its tags, the
# directory sections and records, run state, the text export and import, and
# the MISCUTIL_ helpers.
list(APPEND CVXSHARED_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/ConfigTrace.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/DapiError.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/SectionBlob.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/MapiInit.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/ConfigRecords.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/EventRunState.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/ConfigObject.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/ConfigDirectory.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/IniText.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/ConfigText.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/LogSettings.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/MiscUtil.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/DirExists.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/ScanSettings.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/AVSess.cpp)
list(APPEND CVXSHARED_LIBS dapi oleaut32)

set(CVX_CONFIG_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
cvx_add_test(sectionblob_test ${CVX_CONFIG_TESTS}/sectionblob_test.cpp LIBS cvxshared cvxtrace)
cvx_add_test(configrecords_test ${CVX_CONFIG_TESTS}/configrecords_test.cpp LIBS cvxshared cvxtrace)
add_executable(configprobe ${CVX_CONFIG_TESTS}/configprobe.cpp ${CVX_CONFIG_TESTS}/ConfigSample.cpp)
target_link_libraries(configprobe PRIVATE cvxshared cvxtrace)
target_link_options(configprobe PRIVATE -static)
# The test drives the directory service through the service manager: the
# Wine gap layer goes before the system's import libraries.
cvx_add_test(configdirectory_test ${CVX_CONFIG_TESTS}/configdirectory_test.cpp ${CVX_CONFIG_TESTS}/ConfigSample.cpp
             ${CVX_CONFIG_TESTS}/DirectoryTestUtil.cpp
             LIBS cvxwin32 cvxshared cvxtrace cvxtestkit)
add_dependencies(configdirectory_test configprobe)
cvx_add_test(configobject_test ${CVX_CONFIG_TESTS}/configobject_test.cpp LIBS cvxshared cvxtrace)
cvx_add_test(configtext_test ${CVX_CONFIG_TESTS}/configtext_test.cpp ${CVX_CONFIG_TESTS}/ConfigSample.cpp
             LIBS cvxshared cvxtrace)
cvx_add_test(avsess_test ${CVX_CONFIG_TESTS}/avsess_test.cpp ${CVX_CONFIG_TESTS}/DirectoryTestUtil.cpp LIBS cvxwin32 cvxshared cvxtrace exstoreclient cvxtestkit)
