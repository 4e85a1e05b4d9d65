# cmake -DCOMMAND=<program;args...> -DOUTPUT=<file> -P RunToFile.cmake: runs the program and
# keeps its standard output in the file, replacing it only when the program succeeded.
execute_process(COMMAND ${COMMAND} OUTPUT_FILE ${OUTPUT}.tmp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "${COMMAND} failed: ${rc}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
