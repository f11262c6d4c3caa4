# Runs PROGRAM with the one argument ARG and fails unless it ends with
# status 2 at once, the usage line first on its standard error and nothing
# on its standard output.
execute_process(COMMAND "${PROGRAM}" "${ARG}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
                TIMEOUT 5)
if(NOT status STREQUAL "2" OR NOT err MATCHES "^Usage: " OR NOT out STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} ${ARG}: status ${status}\nstdout: ${out}\nstderr: ${err}")
endif()
