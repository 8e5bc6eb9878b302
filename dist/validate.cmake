# cmake -DTOOL=<desktop-file-validate|appstreamcli> -DFILE=<path> -P validate.cmake
# Runs the validator on FILE; exit code 77 (skip) when the tool is missing.
cmake_minimum_required(VERSION 3.21)
find_program(validator ${TOOL})
if(NOT validator)
    message("${TOOL} is not installed: not validated")
    cmake_language(EXIT 77)
endif()
if(TOOL STREQUAL "appstreamcli")
    # No network: the URLs are not fetched. Pedantic notes are not failures.
    set(arguments validate --no-net --explain ${FILE})
else()
    set(arguments ${FILE})
endif()
execute_process(COMMAND ${validator} ${arguments}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TOOL} rejected ${FILE}")
endif()
# desktop-file-validate exits 0 on hints and warnings too; a warning counts here.
if(output MATCHES "warning:|error:")
    message(FATAL_ERROR "${TOOL} warned about ${FILE}")
endif()
