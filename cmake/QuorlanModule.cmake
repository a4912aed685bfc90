# quorlan_module(<name> [DEPS <libs...>] [ALONE <sources...>])
# Builds the folder's sources into the library quorlan_<name> (slashes become
# underscores; an interface library while the folder has only headers) and
# records it for the test, bench and fuzz targets. Sources compile in unity
# batches (see quorlan_unity_batches); those named by ALONE compile on their
# own. The sanitizer builds make shared libraries: a couple of hundred test
# programs each linking every module statically would take tens of gigabytes
# of disk.
if(CMAKE_BUILD_TYPE MATCHES "^(Sanitize|Tsan)$")
  set(QUORLAN_MODULE_KIND SHARED)
else()
  set(QUORLAN_MODULE_KIND STATIC)
endif()

function(quorlan_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;ALONE" ${ARGN})
  string(REPLACE "/" "_" target "quorlan_${name}")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${target} ${QUORLAN_MODULE_KIND} ${sources})
    # No <target>_EXPORTS definition: the modules export everything, and one
    # definition per library would keep them from sharing a precompiled header.
    set_target_properties(${target} PROPERTIES DEFINE_SYMBOL "")
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    list(TRANSFORM ARG_ALONE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    list(REMOVE_ITEM sources ${ARG_ALONE})
    quorlan_unity_batches(${target} ${sources})
    if(QUORLAN_FUZZ)
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY QUORLAN_LIBRARIES ${target})
  if(sources)
    quorlan_collect(QUORLAN_COMPILED_LIBRARIES quorlan_share_module_headers ${target})
  endif()
endfunction()

# quorlan_collect(<property> <function> <values...>)
# Appends the values to the global <property>; the first time, defers a call
# of <function> to the end of the top directory, when every target is known.
function(quorlan_collect property function)
  get_property(pending GLOBAL PROPERTY ${property} SET)
  if(NOT pending)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ${function})
  endif()
  set_property(GLOBAL APPEND PROPERTY ${property} ${ARGN})
endfunction()

# The headers nearly every module's sources include (the logger, fmt, JSON,
# the standard library), precompiled.
set(QUORLAN_PRECOMPILED_HEADERS
  "${CMAKE_SOURCE_DIR}/src/common/log.hpp" <fmt/format.h> <nlohmann/json.hpp>
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstdlib> <filesystem> <functional>
  <map> <memory> <mutex> <optional> <span> <string> <string_view> <utility> <variant> <vector>)

# The compile definitions and options <target> gets from itself and from
# every target it links, directly or through others, with its kind and
# whether it is position-independent: a sorted list. Those given under
# conditions are left out (the only ones, JSON's, are off here).
function(quorlan_compile_settings target out)
  get_target_property(kind ${target} TYPE)
  get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
  set(settings "kind=${kind}" "pic=${pic}")
  quorlan_link_closure(${target} closure ALL)
  foreach(current ${closure})
    if(current STREQUAL target)
      set(properties COMPILE_DEFINITIONS COMPILE_OPTIONS)
    else()
      set(properties INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS)
    endif()
    foreach(property ${properties})
      get_target_property(values ${current} ${property})
      if(values)
        list(APPEND settings ${values})
      endif()
    endforeach()
  endforeach()
  string(GENEX_STRIP "${settings}" settings)
  list(REMOVE_ITEM settings "")
  list(REMOVE_DUPLICATES settings)
  list(SORT settings)
  set(${out} "${settings}" PARENT_SCOPE)
endfunction()

# quorlan_share_precompiled_headers(<targets...>)
# The targets compiled with the same settings share one precompiled header,
# built by the first of them (the others may wait for it: name a target
# before those that link it); a target whose settings no other shares builds
# none. C sources take none. Only with clang, which reads a precompiled
# header as needed: g++ loads the whole of it into every compile, and at -O2
# that costs as much as it saves.
function(quorlan_share_precompiled_headers)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  foreach(library ${ARGN})
    quorlan_compile_settings(${library} settings)
    string(MD5 key "${settings}")
    list(APPEND members_${key} ${library})
    if(NOT key IN_LIST keys)
      list(APPEND keys ${key})
    endif()
  endforeach()
  foreach(key ${keys})
    list(LENGTH members_${key} count)
    if(count LESS 2)
      continue()
    endif()
    list(POP_FRONT members_${key} holder)
    target_precompile_headers(${holder} PRIVATE ${QUORLAN_PRECOMPILED_HEADERS})
    foreach(library ${members_${key}})
      target_precompile_headers(${library} REUSE_FROM ${holder})
    endforeach()
    foreach(library ${holder} ${members_${key}})
      get_target_property(sources ${library} SOURCES)
      list(FILTER sources INCLUDE REGEX "[.]c$")
      if(sources)
        set_source_files_properties(${sources} TARGET_DIRECTORY ${library}
          PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
endfunction()

# The modules share theirs in the layer order, lowest first.
function(quorlan_share_module_headers)
  get_property(libraries GLOBAL PROPERTY QUORLAN_COMPILED_LIBRARIES)
  quorlan_share_precompiled_headers(${libraries})
endfunction()

# quorlan_unity_batches(<target> <sources...>)
# Compiles the sources in batches of up to 24 per translation unit, so the
# headers they share are parsed, and the inline code they share generated,
# once a batch: the build takes less than half the time. Files whose
# file-local names coincide go to different batches (unity_batches.py).
# Sources not given here (generated ones, those marked ALONE) compile on
# their own. The batches of every target are chosen in one
# run of the script at the end of the top directory: a run per target made
# configuring take minutes.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(quorlan_unity_batches target)
  if(NOT ARGN)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARGN})
  list(TRANSFORM ARGN PREPEND "${target}|" OUTPUT_VARIABLE requests)
  quorlan_collect(QUORLAN_UNITY_REQUESTS quorlan_assign_unity_batches ${requests})
endfunction()

function(quorlan_assign_unity_batches)
  get_property(requests GLOBAL PROPERTY QUORLAN_UNITY_REQUESTS)
  set(request_file ${CMAKE_BINARY_DIR}/unity_batch_requests.txt)
  list(JOIN requests "\n" text)
  file(WRITE ${request_file} "${text}\n")
  set(script ${CMAKE_SOURCE_DIR}/cmake/unity_batches.py)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${script} 24 ${request_file}
    OUTPUT_VARIABLE batches OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
  string(REPLACE "\n" ";" batches "${batches}")
  foreach(line ${batches})
    string(REGEX MATCH "^([^|]+)[|]([0-9]+)[|](.*)$" unused "${line}")
    set_source_files_properties(${CMAKE_MATCH_3} TARGET_DIRECTORY ${CMAKE_MATCH_1}
      PROPERTIES UNITY_GROUP "batch${CMAKE_MATCH_2}")
  endforeach()
endfunction()

# quorlan_link_closure(<target> <out> [ALL]): the project's libraries that
# <target> links, directly or through others, <target> among them; with ALL,
# every target it links, outside libraries and its private links included.
function(quorlan_link_closure target out)
  cmake_parse_arguments(ARG "ALL" "" "" ${ARGN})
  set(seen ${target})
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    if(ARG_ALL AND current STREQUAL target)
      get_target_property(links ${current} LINK_LIBRARIES)
    else()
      get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
    endif()
    if(NOT links)
      continue()
    endif()
    foreach(link ${links})
      if((ARG_ALL OR link MATCHES "^quorlan_") AND TARGET ${link} AND NOT link IN_LIST seen)
        list(APPEND seen ${link})
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()
