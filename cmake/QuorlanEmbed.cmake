# quorlan_embed(<target> <namespace> <symbol> FILES <files...>)
# Compiles the files' bytes into <target> as
#   const std::span<const std::uint8_t> <namespace>::<symbol>[<count>]
# in the order given; the module's header declares the array.
set(QUORLAN_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake)

function(quorlan_embed target namespace symbol)
  cmake_parse_arguments(ARG "" "" "FILES" ${ARGN})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${symbol}_embedded.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DNAMESPACE=${namespace} -DSYMBOL=${symbol}
            "-DFILES=${ARG_FILES}" -P ${QUORLAN_EMBED_SCRIPT}
    DEPENDS ${ARG_FILES} ${QUORLAN_EMBED_SCRIPT}
    COMMENT "Embedding ${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
