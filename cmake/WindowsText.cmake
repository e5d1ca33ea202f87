# Writes a UTF-8 text file of the source tree as Windows users read text files: CR LF line ends,
# and either Shift-JIS (code page 932) or UTF-8 with a byte-order mark, so that an editor that
# takes a file without one for Shift-JIS still reads it right.
#   cmake -DINPUT=in -DOUTPUT=out -DENCODING=CP932|UTF-8-BOM|UTF-8 -DICONV=iconv -P WindowsText.cmake
# A Shift-JIS output fails when a character has no Shift-JIS form or does not read back as itself.
cmake_minimum_required(VERSION 3.25)
file(READ ${INPUT} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
set(crlf ${OUTPUT}.utf8)
file(WRITE ${crlf} "${text}")

if(ENCODING STREQUAL "CP932")
  execute_process(COMMAND ${ICONV} -f UTF-8 -t CP932 INPUT_FILE ${crlf} OUTPUT_FILE ${OUTPUT}
                  RESULT_VARIABLE rc ERROR_VARIABLE error)
  if(NOT rc EQUAL 0)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "${INPUT}: a character has no Shift-JIS form: ${error}")
  endif()
  execute_process(COMMAND ${ICONV} -f CP932 -t UTF-8 INPUT_FILE ${OUTPUT} OUTPUT_FILE ${crlf}.back
                  RESULT_VARIABLE rc)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${crlf} ${crlf}.back RESULT_VARIABLE same)
  file(REMOVE ${crlf}.back)
  if(NOT rc EQUAL 0 OR NOT same EQUAL 0)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "${INPUT}: a character does not read back from Shift-JIS as itself")
  endif()
elseif(ENCODING STREQUAL "UTF-8-BOM")
  string(ASCII 239 187 191 bom)
  file(WRITE ${OUTPUT} "${bom}${text}")
elseif(ENCODING STREQUAL "UTF-8")
  file(WRITE ${OUTPUT} "${text}")
else()
  message(FATAL_ERROR "unknown ENCODING ${ENCODING}")
endif()
file(REMOVE ${crlf})
