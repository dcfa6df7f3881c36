# The scanning service's scheduled scans (library mirloschedule, linked by
# the Mirlo32 program): the schedule thread, its timing and the watchers.
add_library(mirloschedule STATIC ${CMAKE_CURRENT_LIST_DIR}/ScheduleTiming.cpp ${CMAKE_CURRENT_LIST_DIR}/ScheduleThread.cpp)
target_include_directories(mirloschedule PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(mirloschedule PUBLIC cvxshared ole32)
