# Helpers to declare the project's targets in a line each:
#   cvx_add_googletest()                      GoogleTest/GoogleMock from /usr/src/googletest
#   cvx_add_test(NAME SOURCES... [LIBS ...] [GUI] [CLAMD] [TIMEOUT s] [ARGS ...])  a GoogleTest program run under Wine
#                                             (CLAMD: with a scanning daemon of its own, tools/clamd)
#   cvx_add_test_run(NAME PROGRAM [GUI] [CLAMD] [CLAMD_CONF line...] [TIMEOUT s] [ARGS ...])
#                                             one more run of a test program (another prefix; ARGS e.g. a
#                                             --gtest_filter; CLAMD_CONF: lines of the daemon's configuration
#                                             for this run, "MaxFileSize 1M")
#   cvx_version_resource(TARGET VERSION a.b.c.d DESCRIPTION "..." [ORIGINAL name])
#   cvx_language_dll(NAME RC file.rc)         a resource-only language DLL ("%s%04x.DLL")
#   cvx_stdcall_def(OUT LIBRARY EXPORTS name:bytes[:ordinal]...)  a .def exporting each stdcall function plain and decorated
#   cvx_widl(IDL file.idl IDS lib PROXY dll SOURCES ps.c ps.def [TYPELIB])
#                                             widl's header, ids (static library IDS), proxy/stub DLL PROXY
#                                             (SOURCES include <stem>_p.c) and type library <stem>.tlb, into
#                                             ${CMAKE_CURRENT_BINARY_DIR}/generated

set(CVX_VERSIONINFO_RC ${CMAKE_CURRENT_LIST_DIR}/versioninfo.rc.in)

macro(cvx_add_googletest)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(t gtest gtest_main gmock gmock_main)
        target_compile_options(${t} PRIVATE -w)
    endforeach()
endmacro()

function(cvx_add_test name)
    cmake_parse_arguments(T "GUI;CLAMD" "TIMEOUT" "SOURCES;LIBS;ARGS" ${ARGN})
    set(srcs ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
    add_executable(${name} ${srcs})
    target_link_libraries(${name} PRIVATE ${T_LIBS} gmock gtest_main)
    target_link_options(${name} PRIVATE -static)
    set(opts)
    foreach(o GUI CLAMD)
        if(T_${o})
            list(APPEND opts ${o})
        endif()
    endforeach()
    if(T_TIMEOUT)
        list(APPEND opts TIMEOUT ${T_TIMEOUT})
    endif()
    cvx_add_test_run(${name} ${name} ${opts} ARGS ${T_ARGS})
endfunction()

function(cvx_add_test_run name program)
    cmake_parse_arguments(T "GUI;CLAMD" "TIMEOUT" "ARGS;CLAMD_CONF" ${ARGN})
    if(T_CLAMD)
        set(conf)
        foreach(line ${T_CLAMD_CONF})
            list(APPEND conf --conf ${line})
        endforeach()
        add_test(NAME ${name} COMMAND ${CVX_SOURCE_ROOT}/tools/clamd run ${conf} -- ${CMAKE_CROSSCOMPILING_EMULATOR}
                 $<TARGET_FILE:${program}> ${T_ARGS})
    else()
        add_test(NAME ${name} COMMAND ${program} ${T_ARGS})
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
    if(T_GUI)
        set_tests_properties(${name} PROPERTIES LABELS gui)
    endif()
endfunction()

# VERSIONINFO for a deliverable; several programs read "FileVersion" and the
# fixed version of each other's files.
function(cvx_version_resource target)
    cmake_parse_arguments(V "" "VERSION;DESCRIPTION;ORIGINAL;PRODUCT;COMPANY" "" ${ARGN})
    if(NOT V_VERSION)
        set(V_VERSION "${PROJECT_VERSION}.0")
    endif()
    string(REPLACE "." ";" parts "${V_VERSION}")
    list(LENGTH parts n)
    while(n LESS 4)
        list(APPEND parts 0)
        list(LENGTH parts n)
    endwhile()
    list(JOIN parts "," VER_COMMAS)
    list(JOIN parts "." VER_DOTS)
    if(NOT V_ORIGINAL)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE")
            set(V_ORIGINAL "${target}.exe")
        else()
            set(V_ORIGINAL "${target}.dll")
        endif()
    endif()
    if(NOT V_PRODUCT)
        set(V_PRODUCT "Corvane for Exchange")
    endif()
    if(NOT V_COMPANY)
        set(V_COMPANY "Torvane")
    endif()
    set(VER_DESCRIPTION "${V_DESCRIPTION}")
    set(VER_ORIGINAL "${V_ORIGINAL}")
    set(VER_PRODUCT "${V_PRODUCT}")
    set(VER_COMPANY "${V_COMPANY}")
    set(VER_INTERNAL "${target}")
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    configure_file(${CVX_VERSIONINFO_RC} ${out} @ONLY)
    target_sources(${target} PRIVATE ${out})
endfunction()

# A resource-only DLL: no code runs when it is loaded, it is loaded as data.
function(cvx_language_dll name)
    cmake_parse_arguments(L "" "RC;OUTPUT_NAME" "INCLUDES" ${ARGN})
    add_library(${name} SHARED ${L_RC})
    set_target_properties(${name} PROPERTIES PREFIX "" LINKER_LANGUAGE C)
    if(L_OUTPUT_NAME)
        set_target_properties(${name} PROPERTIES OUTPUT_NAME ${L_OUTPUT_NAME})
    endif()
    target_link_options(${name} PRIVATE -nostdlib -Wl,-e,0)
    if(L_INCLUDES)
        target_include_directories(${name} PRIVATE ${L_INCLUDES})
    endif()
    # windres leaves no list of the files it included: rebuild on any .rc or
    # .h beside the script or in its include folders.
    get_filename_component(rc_dir ${L_RC} ABSOLUTE)
    get_filename_component(rc_dir ${rc_dir} DIRECTORY)
    # Folders of the build tree hold what configure writes itself (a glob
    # there changes within one configure run, which CMake refuses).
    set(globs)
    foreach(d ${rc_dir} ${L_INCLUDES})
        get_filename_component(d ${d} ABSOLUTE)
        string(FIND "${d}/" "${CMAKE_BINARY_DIR}/" in_build)
        if(NOT in_build EQUAL 0)
            list(APPEND globs ${d}/*.rc ${d}/*.h)
        endif()
    endforeach()
    if(globs)
        file(GLOB rc_deps CONFIGURE_DEPENDS ${globs})
        set_source_files_properties(${L_RC} PROPERTIES OBJECT_DEPENDS "${rc_deps}")
    endif()
endfunction()

# A .def that exports each stdcall function under its plain name and its
# decorated one ("Name" and "Name@8") on both architectures, for DLLs whose
# callers link or look up either form. An entry "name:bytes:ordinal" fixes
# the plain name's ordinal (callers that import by number).
function(cvx_stdcall_def out library)
    set(def "LIBRARY ${library}\nEXPORTS\n")
    foreach(e ${ARGN})
        string(REPLACE ":" ";" parts ${e})
        list(GET parts 0 fn)
        list(GET parts 1 bytes)
        list(LENGTH parts n)
        set(ord "")
        if(n GREATER 2)
            list(GET parts 2 o)
            set(ord " @${o}")
        endif()
        if(CMAKE_SIZEOF_VOID_P EQUAL 8)
            string(APPEND def "    ${fn}${ord}\n    ${fn}@${bytes} = ${fn}\n")
        else()
            string(APPEND def "    ${fn} = ${fn}@${bytes}${ord}\n    ${fn}@${bytes}\n")
        endif()
    endforeach()
    file(GENERATE OUTPUT ${out} CONTENT "${def}")
endfunction()

# The interfaces of one IDL file, once: widl makes the header, the ids, the
# proxies and (with TYPELIB) the type library.
function(cvx_widl)
    cmake_parse_arguments(W "TYPELIB" "IDL;IDS;PROXY" "SOURCES" ${ARGN})
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(arch --win64)
    else()
        set(arch --win32)
    endif()
    get_filename_component(stem ${W_IDL} NAME_WE)
    set(idl ${CMAKE_CURRENT_SOURCE_DIR}/${W_IDL})
    set(gen ${CMAKE_CURRENT_BINARY_DIR}/generated)
    file(MAKE_DIRECTORY ${gen})
    set(outputs ${gen}/${stem}.h ${gen}/${stem}_i.c ${gen}/${stem}_p.c ${gen}/dlldata.c)
    set(tlb)
    if(W_TYPELIB)
        list(APPEND outputs ${gen}/${stem}.tlb)
        set(tlb COMMAND widl ${arch} -t -o ${gen}/${stem}.tlb ${idl})
    endif()
    add_custom_command(
        OUTPUT ${outputs}
        COMMAND widl ${arch} -h -o ${gen}/${stem}.h ${idl}
        COMMAND widl ${arch} -u -o ${gen}/${stem}_i.c ${idl}
        COMMAND widl ${arch} -Oif -p -o ${gen}/${stem}_p.c ${idl}
        COMMAND widl ${arch} --dlldata-only -o ${gen}/dlldata.c ${stem}
        ${tlb}
        DEPENDS ${idl}
        COMMENT "widl ${W_IDL}")

    add_library(${W_IDS} STATIC ${gen}/${stem}_i.c ${gen}/${stem}.h)
    target_include_directories(${W_IDS} PUBLIC ${gen})
    target_link_libraries(${W_IDS} PUBLIC ole32 oleaut32 uuid)

    add_library(${W_PROXY} SHARED ${W_SOURCES} ${gen}/${stem}_p.c ${gen}/dlldata.c ${gen}/${stem}_i.c)
    set_target_properties(${W_PROXY} PROPERTIES PREFIX "")
    # The proxy DLL's own source includes the generated proxies.
    set_source_files_properties(${gen}/${stem}_p.c PROPERTIES HEADER_FILE_ONLY TRUE)
    target_include_directories(${W_PROXY} PRIVATE ${gen})
    target_compile_definitions(${W_PROXY} PRIVATE REGISTER_PROXY_DLL)
    target_compile_options(${W_PROXY} PRIVATE -Wno-unused-parameter -Wno-missing-field-initializers)
    target_link_libraries(${W_PROXY} PRIVATE rpcrt4 ole32 oleaut32 uuid)
    target_link_options(${W_PROXY} PRIVATE $<$<EQUAL:${CMAKE_SIZEOF_VOID_P},4>:-Wl,--enable-stdcall-fixup>)
endfunction()
