# cmake -DSOURCE_DIR=<checkout> -DINPUT=<template> -DOUTPUT=<file> -P build_stamp.cmake
# Fills in the build date (SOURCE_DATE_EPOCH when set, UTC) and the first seven
# digits of the source revision; the output is rewritten only when it changes.
string(TIMESTAMP build_date "%Y-%m-%d" UTC)
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --short=7 HEAD
                OUTPUT_VARIABLE build_revision RESULT_VARIABLE status
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(status EQUAL 0 AND build_revision MATCHES "^[0-9a-f]+$")
  string(SUBSTRING "${build_revision}" 0 7 build_revision)
else()
  set(build_revision 0000000)
endif()
configure_file("${INPUT}" "${OUTPUT}" @ONLY)
