# vqx_add_plugin(<target> [SUFFIX .so|.rpu|.pop] [DESTINATION <dir under bin>]
#                CORE <sources> ENTRY <Plugin.cpp> [LIBS ...])
# A plug-in is a MODULE library without prefix that exports only its two factories. Every source
# but the entry file goes into the static library <target in lower case>_core, which the tests
# link; the entry file (identity, icon, the two factories) is the module's own and is never
# listed in CORE.
# Test fixtures may give SOURCES instead of CORE and ENTRY: a module without a core library, and
# VERSION_SCRIPT: the exports of a module that lacks one of the factories.
function(vqx_add_plugin target)
  cmake_parse_arguments(P "" "SUFFIX;DESTINATION;ENTRY;VERSION_SCRIPT" "CORE;SOURCES;LIBS" ${ARGN})
  if(NOT P_VERSION_SCRIPT)
    set(P_VERSION_SCRIPT ${CMAKE_SOURCE_DIR}/cmake/plugin.map)
  endif()
  if(NOT P_SUFFIX)
    set(P_SUFFIX .so)
  endif()
  if(NOT DEFINED P_DESTINATION)
    set(P_DESTINATION Plugin)
  endif()
  if(P_CORE)
    if(NOT P_ENTRY)
      message(FATAL_ERROR "vqx_add_plugin(${target}): CORE needs ENTRY <file>")
    endif()
    get_filename_component(entry ${P_ENTRY} ABSOLUTE)
    foreach(source IN LISTS P_CORE)
      get_filename_component(source ${source} ABSOLUTE)
      if(source STREQUAL entry)
        message(FATAL_ERROR "vqx_add_plugin(${target}): the entry file ${P_ENTRY} belongs to the module only, not to CORE")
      endif()
    endforeach()
    string(TOLOWER ${target}_core core)
    add_library(${core} STATIC ${P_CORE})
    target_include_directories(${core} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/.. PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${core} PUBLIC vqxsdk ${P_LIBS})
    add_library(${target} MODULE ${P_ENTRY})
    target_compile_definitions(${target} PRIVATE VQX_PLUGIN_ENTRY)
    target_link_libraries(${target} PRIVATE ${core})
    set_target_properties(${target} PROPERTIES VQX_ENTRY_SOURCE ${entry})
  elseif(P_SOURCES)
    add_library(${target} MODULE ${P_SOURCES})
  else()
    message(FATAL_ERROR "vqx_add_plugin(${target}): no sources")
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ${P_SUFFIX}
    LIBRARY_OUTPUT_DIRECTORY ${VQX_BIN_DIR}/${P_DESTINATION})
  target_link_libraries(${target} PRIVATE vqxsdk ${P_LIBS})
  # The conformance test runs over every library of the plug-in folder.
  if(P_DESTINATION MATCHES "^Plugin")
    set_property(GLOBAL APPEND PROPERTY VQX_PLUGIN_TARGETS ${target})
  endif()
  target_link_options(${target} PRIVATE ${VQX_LINK_NO_UNDEFINED} -Wl,--version-script=${P_VERSION_SCRIPT})
endfunction()

# vqx_plugin_identity(<target> <plug-in target>...)
# A test or benchmark that creates a plug-in's entry object from its core needs the plug-in's
# identity record: the plug-in's entry file is compiled into <target> itself, where it defines the
# identity only (the two factories are compiled into the module alone).
function(vqx_plugin_identity target)
  foreach(plugin IN LISTS ARGN)
    get_target_property(entry ${plugin} VQX_ENTRY_SOURCE)
    if(NOT entry)
      message(FATAL_ERROR "vqx_plugin_identity(${target}): ${plugin} is no plug-in with an entry file")
    endif()
    target_sources(${target} PRIVATE ${entry})
  endforeach()
endfunction()
