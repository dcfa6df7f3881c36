# cvx_ese_exports(PREFIX)
# Reads platform/exchange/ese/EseExports.txt, the one list of Ese.Dll's Jet
# entry points, in its order (ASCII order of the decorated names). Sets in the
# caller's scope, one entry per export:
#   PREFIX_NAMES  the undecorated name ("JetAddColumn")
#   PREFIX_BYTES  the argument bytes of its stdcall decoration ("28")
#   PREFIX_IMPLS  the function that implements it in Ese.Dll, "-" for none
# and PREFIX_COUNT, the number of exports. A bad line stops the configure;
# the configure runs again when the list changes.
function(cvx_ese_exports prefix)
    set(list_file ${CVX_SOURCE_ROOT}/platform/exchange/ese/EseExports.txt)
    file(STRINGS ${list_file} lines REGEX "^[^#]")
    set(names "")
    set(bytes "")
    set(impls "")
    foreach(line IN LISTS lines)
        string(REGEX MATCH "^([A-Za-z0-9_]+)@([0-9]+) ([A-Za-z0-9_-]+)$" ok "${line}")
        if(NOT ok)
            message(FATAL_ERROR "EseExports.txt: bad line '${line}'")
        endif()
        list(APPEND names "${CMAKE_MATCH_1}")
        list(APPEND bytes "${CMAKE_MATCH_2}")
        list(APPEND impls "${CMAKE_MATCH_3}")
    endforeach()
    list(LENGTH names count)
    set(${prefix}_NAMES "${names}" PARENT_SCOPE)
    set(${prefix}_BYTES "${bytes}" PARENT_SCOPE)
    set(${prefix}_IMPLS "${impls}" PARENT_SCOPE)
    set(${prefix}_COUNT ${count} PARENT_SCOPE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
endfunction()
