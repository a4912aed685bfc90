# quorlan_module(<name> [DEPS <libs...>])
# Builds the folder's sources into the library quorlan_<name> (slashes become
# underscores; an interface library while the folder has only headers) and
# records it for the test, bench and fuzz targets. The sanitizer builds make
# shared libraries: a couple of hundred test programs each linking every module
# statically would take tens of gigabytes of disk.
# The desktop's and the overlay's folders are recorded apart too, with the libraries from outside
# the project they link: the program loads the desktop as a module of its own
# (app/), which in a static build holds only their code (position-independent)
# and takes everything else from the program.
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
  if(name MATCHES "^(desktop|overlay)(/|$)")
    set_property(GLOBAL APPEND PROPERTY QUORLAN_DESKTOP_LIBRARIES ${target})
    set(outside ${ARG_DEPS})
    list(FILTER outside EXCLUDE REGEX "^quorlan_")
    set_property(GLOBAL APPEND PROPERTY QUORLAN_DESKTOP_OUTSIDE_DEPS ${outside})
    if(sources)
      set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
  endif()
endfunction()
