# Checks from the built PROGRAM that it takes CharToOemA from USER32 and
# _getch from the C run-time, and that it needs no MinGW DLL beside it.
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed: ${status}")
endif()

# The import table lists each DLL as "DLL Name: X", then its functions up to a blank line.
# Searched without case (Windows names are case-blind), shown as objdump wrote them.
string(TOLOWER "${dump}" lower)
string(REGEX MATCHALL "DLL Name: [^\n]+" dlls "${dump}")
foreach(dll IN LISTS dlls)
    message(STATUS "${dll}")
endforeach()

function(expect_import dll function)
    string(TOLOWER "dll name: ${dll}\n" heading)
    string(FIND "${lower}" "${heading}" start)
    if(start LESS 0)
        message(FATAL_ERROR "${dll} is not imported")
    endif()
    string(SUBSTRING "${dump}" ${start} -1 block)
    string(FIND "${block}" "\n\n" end)
    string(SUBSTRING "${block}" 0 ${end} block)
    string(REGEX MATCH "[^\n]*[ \t]${function}(\n|$)" line "${block}")
    if(NOT line)
        message(FATAL_ERROR "${function} is not imported from ${dll}:\n${block}")
    endif()
    string(STRIP "${line}" line)
    message(STATUS "${dll}: ${line}")
endfunction()

expect_import(USER32.dll CharToOemA)
expect_import(msvcrt.dll _getch)

foreach(dll IN LISTS dlls)
    string(TOLOWER "${dll}" name)
    if(name MATCHES "libstdc|libgcc|libwinpthread|mingw")
        message(FATAL_ERROR "the program needs a MinGW DLL: ${dll}")
    endif()
endforeach()
