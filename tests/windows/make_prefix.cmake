# Creates the Wine prefix named by WINEPREFIX, and waits until Wine has settled.
execute_process(COMMAND ${WINEBOOT} --init RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "wineboot --init failed: ${result}")
endif()
execute_process(COMMAND wineserver --wait)
