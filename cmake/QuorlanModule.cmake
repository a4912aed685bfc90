# quorlan_module(<name> [DEPS <libs...>])
# Builds the folder's sources into the library quorlan_<name> (slashes become
# underscores; an interface library while the folder has only headers) and
# records it for the test, bench and fuzz targets. The sanitizer builds make
# shared libraries: a couple of hundred test programs each linking every module
# statically would take tens of gigabytes of disk.
if(CMAKE_BUILD_TYPE MATCHES "^(Sanitize|Tsan)$")
  set(QUORLAN_MODULE_KIND SHARED)
else()
  set(QUORLAN_MODULE_KIND STATIC)
endif()

function(quorlan_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  string(REPLACE "/" "_" target "quorlan_${name}")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${target} ${QUORLAN_MODULE_KIND} ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY QUORLAN_LIBRARIES ${target})
endfunction()

# quorlan_link_closure(<target> <out>): the project's libraries that <target>
# links, directly or through others, <target> among them.
function(quorlan_link_closure target out)
  set(seen ${target})
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
    if(NOT links)
      continue()
    endif()
    foreach(link ${links})
      if(link MATCHES "^quorlan_" AND TARGET ${link} AND NOT link IN_LIST seen)
        list(APPEND seen ${link})
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()
