# Checks from the built PROGRAM that it takes CharToOemA from USER32 and
# _getch from the C run-time, and that it needs no MinGW DLL beside it.
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed: ${status}")
endif()

# The import table lists each DLL as "DLL Name: X", then its functions up to a blank line.
# DLL names are matched without case (Windows names are case-blind), shown as objdump wrote them.
string(REGEX MATCHALL "DLL Name: [^\n]+" dlls "${dump}")
foreach(dll IN LISTS dlls)
    message(STATUS "${dll}")
endforeach()

# Expects `function` among the imports of a DLL whose lower-case name matches
# the regular expression `dll_pattern`.
function(expect_import dll_pattern function)
    foreach(dll IN LISTS dlls)
        string(REGEX REPLACE "^DLL Name: " "" name "${dll}")
        string(TOLOWER "${name}" lower_name)
        if(NOT lower_name MATCHES "^(${dll_pattern})$")
            continue()
        endif()
        string(FIND "${dump}" "${dll}\n" start)
        string(SUBSTRING "${dump}" ${start} -1 block)
        string(FIND "${block}" "\n\n" end)
        string(SUBSTRING "${block}" 0 ${end} block)
        string(REGEX MATCH "[^\n]*[ \t]${function}(\n|$)" line "${block}")
        if(line)
            string(STRIP "${line}" line)
            message(STATUS "${name}: ${line}")
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "${function} is not imported from a DLL matching ${dll_pattern}")
endfunction()

expect_import("user32\\.dll" CharToOemA)
# MinGW's classic run-time, or the Universal C Runtime (directly or through
# its api-ms-win-crt-* forwarders).
expect_import("msvcrt\\.dll|ucrtbase\\.dll|api-ms-win-crt-[a-z0-9-]+\\.dll" _getch)

foreach(dll IN LISTS dlls)
    string(TOLOWER "${dll}" name)
    if(name MATCHES "libstdc|libgcc|libwinpthread|mingw")
        message(FATAL_ERROR "the program needs a MinGW DLL: ${dll}")
    endif()
endforeach()
