# reverse_demo_refuse_static_link(): stops the configuration when the flags
# that CMake passes to the compiler driver at the link would link the
# program statically: CMAKE_CXX_FLAGS and CMAKE_EXE_LINKER_FLAGS (which
# start from the environment's CXXFLAGS and LDFLAGS), and their forms for
# each build type.
function(reverse_demo_refuse_static_link)
    set(types ${CMAKE_BUILD_TYPE} ${CMAKE_CONFIGURATION_TYPES})
    set(variables CMAKE_CXX_FLAGS CMAKE_EXE_LINKER_FLAGS)
    foreach(type IN LISTS types)
        string(TOUPPER "${type}" type)
        list(APPEND variables CMAKE_CXX_FLAGS_${type} CMAKE_EXE_LINKER_FLAGS_${type})
    endforeach()
    list(REMOVE_DUPLICATES variables)
    foreach(variable IN LISTS variables)
        separate_arguments(words UNIX_COMMAND "${${variable}}")
        set(static "")
        foreach(word IN LISTS words)
            if(word MATCHES "^--?static(-pie)?$")
                set(static ${word})
            elseif(word MATCHES "^-Wl,(.*)$")
                # The linker's own options, as the driver passes them on.
                string(REPLACE "," ";" linker_words "${CMAKE_MATCH_1}")
                foreach(linker_word IN LISTS linker_words)
                    if(linker_word MATCHES "^(--?static|-Bstatic|-dn|-non_shared)$")
                        set(static ${word})
                    elseif(linker_word MATCHES "^(-Bdynamic|-dy|-call_shared)$")
                        set(static "")
                    endif()
                endforeach()
            endif()
        endforeach()
        if(static)
            message(FATAL_ERROR "reverse-demo cannot be linked statically on Linux, and ${variable} "
                "has ${static}: linked so, glibc reports the C locale's character set "
                "(ANSI_X3.4-1968) for every locale the terminal layer makes with newlocale, and "
                "the captions would come out in UTF-8 on a KOI8-R, CP1251, EUC-JP or GB18030 "
                "terminal. Leave ${static} out of ${variable} (CMake starts CMAKE_CXX_FLAGS from "
                "the environment's CXXFLAGS and CMAKE_EXE_LINKER_FLAGS from LDFLAGS, in a new "
                "build tree); -static-libstdc++ and -static-libgcc are fine.")
        endif()
    endforeach()
endfunction()
