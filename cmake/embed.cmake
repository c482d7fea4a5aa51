# kelmo_embed_text(OUT_HEADER SYMBOL INPUT [NAMESPACE ns])
# Generates a header that defines `inline constexpr std::string_view SYMBOL`
# holding the bytes of INPUT, so that page scripts and pages live as files
# and reach the program at build time. The header is regenerated whenever
# INPUT changes.
set(KELMO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)
function(kelmo_embed_text out_header symbol input)
  cmake_parse_arguments(ARG "" "NAMESPACE" "" ${ARGN})
  if(NOT ARG_NAMESPACE)
    set(ARG_NAMESPACE kelmo::embedded)
  endif()
  add_custom_command(
    OUTPUT ${out_header}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${out_header} -DSYMBOL=${symbol}
            -DNAMESPACE=${ARG_NAMESPACE} -P ${KELMO_EMBED_SCRIPT}
    DEPENDS ${input} ${KELMO_EMBED_SCRIPT}
    COMMENT "Embedding ${input}"
    VERBATIM)
endfunction()
