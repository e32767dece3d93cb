# The project's warnings. PLUGIN_WARNINGS_AS_ERRORS (on when the environment says CI=true) makes
# a warning in the project's own code an error: every target defined in its folders under the
# given ones. Code that is not ours stays out: GoogleTest built from its sources for Windows lives
# in a folder outside the tree, and the headers of GoogleTest, GStreamer and the system are
# included as system headers, whose warnings the compilers do not print.
option(PLUGIN_WARNINGS_AS_ERRORS "Fail the build on a warning in the project's own code" "$ENV{CI}")

function(plugin_warnings_as_errors folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "UTILITY" AND NOT type STREQUAL "INTERFACE_LIBRARY")
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endforeach()
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS folders)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${sub}" NORMALIZE ours)
    if(ours)
      plugin_warnings_as_errors(${sub})
    endif()
  endforeach()
endfunction()
