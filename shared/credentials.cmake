# The credential scrambler of the update settings (CCyclicXorCodec over the
# Base64 codec; portable, cvxcredentials) and the update settings key's typed
# reads and writes (cvxupdatekey). The scrambler's key is one build setting.
set(CVX_CREDENTIAL_KEY "q7Rv#Lm2Tz9wXe4Kp8N" CACHE STRING "Key of the update credentials' scrambler: 19 characters, none of them zero")
string(LENGTH "${CVX_CREDENTIAL_KEY}" cvx_key_length)
if(NOT cvx_key_length EQUAL 19)
    message(FATAL_ERROR "CVX_CREDENTIAL_KEY must hold 19 characters")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/CredentialKey.h.in ${CMAKE_BINARY_DIR}/generated/shared/CredentialKey.h @ONLY)

add_library(cvxcredentials STATIC ${CMAKE_CURRENT_LIST_DIR}/Base64.cpp ${CMAKE_CURRENT_LIST_DIR}/CyclicXorCodec.cpp)
target_include_directories(cvxcredentials PUBLIC ${CMAKE_CURRENT_LIST_DIR})

add_library(cvxupdatekey STATIC ${CMAKE_CURRENT_LIST_DIR}/UpdateKey.cpp)
target_include_directories(cvxupdatekey PUBLIC ${CMAKE_CURRENT_LIST_DIR} PRIVATE ${CMAKE_BINARY_DIR}/generated/shared)
target_link_libraries(cvxupdatekey PUBLIC cvxcredentials advapi32)

cvx_add_test(credentials_test ${CMAKE_CURRENT_LIST_DIR}/tests/credentials_test.cpp LIBS cvxupdatekey)
target_include_directories(credentials_test PRIVATE ${CMAKE_BINARY_DIR}/generated/shared)
