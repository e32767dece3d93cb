# The count of a plain MPEG video elementary stream from its own headers: the GStreamer graph's
# answer on Linux, the probe's own on Windows.
add_library(probe_elementary STATIC ${CMAKE_CURRENT_LIST_DIR}/elementary_stream.cpp)
target_include_directories(probe_elementary PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(probe_elementary PUBLIC mpeg2 container platform_system)
