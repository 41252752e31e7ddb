# vqx_add_plugin(<target> [SUFFIX .so|.rpu|.pop] [DESTINATION <dir under bin>] SOURCES ... [LIBS ...])
# A plug-in is a MODULE library without prefix that exports only its two factories.
function(vqx_add_plugin target)
  cmake_parse_arguments(P "" "SUFFIX;DESTINATION" "SOURCES;LIBS" ${ARGN})
  if(NOT P_SUFFIX)
    set(P_SUFFIX .so)
  endif()
  if(NOT DEFINED P_DESTINATION)
    set(P_DESTINATION Plugin)
  endif()
  add_library(${target} MODULE ${P_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ${P_SUFFIX}
    LIBRARY_OUTPUT_DIRECTORY ${VQX_BIN_DIR}/${P_DESTINATION})
  target_link_libraries(${target} PRIVATE vqxsdk ${P_LIBS})
  target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/plugin.map)
endfunction()
