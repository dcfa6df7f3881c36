# The configuration model: the configuration object with its tags, the
# directory sections and records, run state, the text export and import, and
# the MISCUTIL_ helpers.
list(APPEND CVXSHARED_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/ConfigTrace.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/SectionBlob.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/MapiInit.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/ConfigRecords.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/EventRunState.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/ConfigObject.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/ConfigDirectory.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/IniText.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/ConfigText.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/MiscUtil.cpp)
list(APPEND CVXSHARED_LIBS dapi oleaut32)

set(CVX_CONFIG_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
cvx_add_test(sectionblob_test ${CVX_CONFIG_TESTS}/sectionblob_test.cpp LIBS cvxshared)
