add_library(probe_script STATIC ${CMAKE_CURRENT_LIST_DIR}/script_check.cpp)
target_include_directories(probe_script PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(probe_script PUBLIC host_binding)
