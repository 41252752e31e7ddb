# The output folder is a program folder that may be copied or moved as a whole: every program and
# library in it finds the libraries it links (libVqxmbModel.so, libVqxreadMap.so beside the
# programs) relative to its own place ($ORIGIN), never through the build tree's absolute path that
# CMake would give a build. The run path points at the program folder from wherever the file lies
# in it (bin/: "$ORIGIN", bin/Plugin and bin/Tools: "$ORIGIN/..", bin/Plugin/Prop: "$ORIGIN/../..").
# Files outside the output folder (test programs, benchmarks) keep CMake's own build run path.
# Call once, after every target is defined.
function(vqx_apply_origin_rpath)
  _vqx_collect_targets(${CMAKE_SOURCE_DIR} targets)  # cmake/VqxPch.cmake
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
    elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      get_target_property(dir ${target} LIBRARY_OUTPUT_DIRECTORY)
    else()
      continue()
    endif()
    if(NOT dir)
      continue()
    endif()
    cmake_path(IS_PREFIX VQX_BIN_DIR "${dir}" NORMALIZE inside)
    if(NOT inside)
      continue()
    endif()
    file(RELATIVE_PATH up ${dir} ${VQX_BIN_DIR})
    string(REGEX REPLACE "/$" "" up "${up}")
    if(up STREQUAL "")
      set(rpath "$ORIGIN")
    else()
      set(rpath "$ORIGIN/${up}")
    endif()
    set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${rpath}")
  endforeach()
endfunction()
