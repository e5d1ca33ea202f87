# Converts the Shift-JIS sample with the plug-in through `ulvane convert` and shows the text
# before and after, in UTF-8 for the terminal. Run by the "run-sample" target.
set(code 111)
set(what "CR LF line ends to LF")
execute_process(COMMAND ${ULVANE} convert ${code} ${SAMPLE} OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/sample-out.txt
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ulvane convert ${code} failed (${rc})")
endif()
file(SIZE ${SAMPLE} before)
file(SIZE ${CMAKE_CURRENT_BINARY_DIR}/sample-out.txt after)
execute_process(COMMAND iconv -f CP932 -t UTF-8 ${CMAKE_CURRENT_BINARY_DIR}/sample-out.txt
                OUTPUT_VARIABLE shown RESULT_VARIABLE irc)
message("ulvane convert ${code} (${what}): ${SAMPLE}, ${before} bytes -> ${after} bytes")
if(irc EQUAL 0)
  message("${shown}")
endif()
