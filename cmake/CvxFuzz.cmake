# cvx_add_fuzz(NAME SOURCES src... [INCLUDES dir...])
# Declares a fuzz target in <folder>/fuzz/CMakeLists.txt. NAME.cpp in that
# folder defines LLVMFuzzerTestOneInput over the parser's byte-span entry;
# seeds live in NAME/seeds/, crash inputs kept as regressions in NAME/regress/.
# Native build (tools/fuzz): a libFuzzer binary. Windows build: a replay
# program that runs every seed and regression input under Wine as a test.
function(cvx_add_fuzz name)
    cmake_parse_arguments(F "" "" "SOURCES;INCLUDES" ${ARGN})
    set(srcs ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp ${F_SOURCES} ${F_UNPARSED_ARGUMENTS})
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/${name})
    if(CVX_FUZZ_NATIVE)
        add_executable(${name} ${srcs})
        target_include_directories(${name} PRIVATE ${F_INCLUDES})
        file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/targets/${name} CONTENT "${corpus}\n$<TARGET_FILE:${name}>\n")
    else()
        add_executable(${name}_replay ${srcs} ${CVX_SOURCE_ROOT}/cmake/fuzz/ReplayMain.cpp)
        target_include_directories(${name}_replay PRIVATE ${F_INCLUDES})
        target_link_options(${name}_replay PRIVATE -static)
        add_test(NAME Fuzz.${name}.Replay COMMAND ${name}_replay ${corpus}/seeds ${corpus}/regress)
    endif()
endfunction()
