# A text for Notepad on a Simplified-Chinese Windows: readable UTF-8 with LF
# line ends in, GBK (code page 936) with CRLF line ends out.
#
# Usage: cmake -DINPUT=... -DOUTPUT=... -DICONV=iconv -P windows_text.cmake
file(READ ${INPUT} text)
string(REPLACE "\n" "\r\n" text "${text}")
set(crlf ${OUTPUT}.crlf)
file(WRITE ${crlf} "${text}")
execute_process(COMMAND ${ICONV} -f UTF-8 -t GBK ${crlf}
  OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
file(REMOVE ${crlf})
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${INPUT}: no GBK form (iconv: ${status})")
endif()
