# Store control: cluster manager, store stop and restart, Exchange version and
# hot-fix checks, ESE shim management (the AvVersions_ C interface).
set(_sc ${CMAKE_CURRENT_SOURCE_DIR})
# The waits that tests shorten: a library of its own, so the download library
# (which links nothing else of here) bounds its exchanges by the same rule.
add_library(cvxwaittimes STATIC ${_sc}/WaitTimes.cpp)
target_include_directories(cvxwaittimes PUBLIC ${_sc})
target_link_libraries(cvxwaittimes PUBLIC advapi32)
list(APPEND CVXSHARED_LIBS cvxwaittimes)
list(APPEND CVXSHARED_SOURCES
    ${_sc}/ClusterManager.cpp
    ${_sc}/StoreService.cpp
    ${_sc}/VersionParse.cpp
    ${_sc}/Versions.cpp
    ${_sc}/ManageESE.cpp)
# The stand-in server's names (ExchangeNames.h); dapi.dll is loaded by name,
# only its header is used.
set_source_files_properties(${_sc}/StoreService.cpp ${_sc}/ManageESE.cpp PROPERTIES
    INCLUDE_DIRECTORIES ${CMAKE_SOURCE_DIR}/platform/exchange)
set_source_files_properties(${_sc}/Versions.cpp PROPERTIES
    INCLUDE_DIRECTORIES "${CMAKE_SOURCE_DIR}/platform/exchange/directory/include;${CMAKE_SOURCE_DIR}/platform/exchange")
# cvxwin32 first: its replacements must come before the system import libraries.
list(APPEND CVXSHARED_LIBS cvxwin32 version psapi advapi32)


# Tests. Test programs of their own: a service program, a probe that runs one
# call in a process whose trace file is switched on, test ESE shims and
# files at other versions than the stand-in server's.
set(_sct ${_sc}/tests)
add_executable(store_test_service ${_sct}/store_test_service.cpp)
target_link_libraries(store_test_service PRIVATE cvxwin32 advapi32)
target_link_options(store_test_service PRIVATE -static)

add_executable(storectl_probe ${_sct}/storectl_probe.cpp)
target_link_libraries(storectl_probe PRIVATE cvxshared)
target_link_options(storectl_probe PRIVATE -static)

foreach(shim "QUILSE1:5.5.2650.17 5.5.2653.11" "QUILSE2:5.5.2650.17 5.5.2651.1")
    string(REPLACE ":" ";" parts "${shim}")
    list(GET parts 0 name)
    list(GET parts 1 versions)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc.tmp "STRINGTABLE\nBEGIN\n    1000 \"${versions}\"\nEND\n")
    configure_file(${CMAKE_CURRENT_BINARY_DIR}/${name}.rc.tmp ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc COPYONLY)
    add_library(${name} SHARED ${_sct}/quilse_shim.cpp ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc)
    set_target_properties(${name} PROPERTIES PREFIX "")
    target_link_options(${name} PRIVATE -static)
endforeach()

foreach(f Mapi32:5.5.2652.93 Store:5.5.2653.23 Escprint:5.5.2650.0)
    string(REPLACE ":" ";" fv ${f})
    list(GET fv 0 name)
    list(GET fv 1 ver)
    add_library(hotfix_${name} SHARED ${CMAKE_SOURCE_DIR}/platform/exchange/store/VersionStub.cpp)
    set_target_properties(hotfix_${name} PROPERTIES PREFIX "")
    target_link_options(hotfix_${name} PRIVATE -static)
    cvx_version_resource(hotfix_${name} VERSION ${ver} DESCRIPTION "Test file ${name}")
endforeach()

cvx_add_test(versions_test ${_sct}/versions_test.cpp LIBS cvxshared diagtestutil)
add_dependencies(versions_test hotfix_Mapi32 hotfix_Store hotfix_Escprint Escprint)
cvx_add_test(manage_ese_test ${_sct}/manage_ese_test.cpp LIBS cvxshared diagtestutil)
add_dependencies(manage_ese_test QUILSE1 QUILSE2 store_test_service)
cvx_add_test(cluster_manager_test ${_sct}/cluster_manager_test.cpp LIBS cvxshared diagtestutil)
add_dependencies(cluster_manager_test storectl_probe store_test_service clusterctl)
cvx_add_test(store_restart_test ${_sct}/store_restart_test.cpp LIBS cvxshared diagtestutil TIMEOUT 600)
add_dependencies(store_restart_test store_test_service)
cvx_add_test(store_restart_cluster_test ${_sct}/store_restart_cluster_test.cpp LIBS cvxshared diagtestutil TIMEOUT 600)
add_dependencies(store_restart_cluster_test store_test_service clusterctl)
