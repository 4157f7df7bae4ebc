include(GoogleTest)

# One test program per layer, linking that layer (and so those below it) and the support
# code of its level. Every test carries its layer's name as a ctest label, and "threads"
# where the layer's code runs threads of its own, which is what the TSan run selects; a
# test that holds code to a wall-clock or CPU-time limit is labelled "timed" and one that
# bounds the process's memory "memory", since the sanitizers' slowdown and shadow memory
# break such limits without anything being wrong.
#   vantrel_add_tests(PROGRAM LAYER LIBRARIES [THREADS] SOURCES... [TIMED filter] [MEMORY filter]
#                     [ENVIRONMENT modification])
# where a filter is a GoogleTest filter and the modification a ctest
# ENVIRONMENT_MODIFICATION for every test of the program.
function(vantrel_add_tests program layer library)
    cmake_parse_arguments(ARG "THREADS" "TIMED;MEMORY;ENVIRONMENT" "SOURCES" ${ARGN})
    add_executable(${program} ${ARG_SOURCES})
    target_link_libraries(${program} PRIVATE ${library})
    set(labels ${layer})
    if(ARG_THREADS)
        list(APPEND labels threads)
    endif()
    set(properties "")
    if(ARG_ENVIRONMENT)
        set(properties PROPERTIES ENVIRONMENT_MODIFICATION "${ARG_ENVIRONMENT}")
    endif()
    # The discovered tests get their labels in a script ctest runs after discovering them:
    # a list does not survive the discovery's own PROPERTIES.
    set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${program}_labels.cmake)
    set(script "")
    set(limited "")
    foreach(kind TIMED MEMORY)
        if(ARG_${kind})
            string(TOLOWER ${kind} label)
            gtest_discover_tests(${program} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES TEST_FILTER "${ARG_${kind}}"
                TEST_LIST ${program}_${label}_tests ${properties})
            string(APPEND script "if(${program}_${label}_tests)\n"
                "    set_tests_properties(\${${program}_${label}_tests} PROPERTIES LABELS \"${labels};${label}\")\n"
                "endif()\n")
            list(APPEND limited ${ARG_${kind}})
        endif()
    endforeach()
    set(rest "")
    if(limited)
        list(JOIN limited ":" limited)
        set(rest TEST_FILTER "-${limited}")
    endif()
    gtest_discover_tests(${program} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES ${rest}
        TEST_LIST ${program}_other_tests ${properties})
    string(APPEND script "if(${program}_other_tests)\n"
        "    set_tests_properties(\${${program}_other_tests} PROPERTIES LABELS \"${labels}\")\n"
        "endif()\n")
    file(WRITE ${label_script} "${script}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
endfunction()
