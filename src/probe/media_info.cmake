# The media probe; on Linux it brings the GStreamer filter graph through the graph helpers.
add_library(probe_media STATIC ${CMAKE_CURRENT_LIST_DIR}/media_info.cpp)
target_include_directories(probe_media PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(probe_media PUBLIC host_binding graph probe_elementary)
