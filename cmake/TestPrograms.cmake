include(GoogleTest)

# One test program per layer, linking that layer (and so those below it) and the support
# code of its level. Every test carries its layer's name as a ctest label, and "threads"
# where the layer's code runs threads of its own, which is what the TSan run selects; a
# test that holds code to a wall-clock or CPU-time limit is labelled "timed" and one that
# bounds the process's memory "memory", since the sanitizers' slowdown and shadow memory
# break such limits without anything being wrong (under ASan a "memory" test runs without
# the quarantine of freed blocks, which ASan keeps resident).
#   vantrel_add_tests(PROGRAM LAYER LIBRARIES [THREADS] SOURCES... [TIMED filter] [MEMORY filter]
#                     [ENVIRONMENT modifications...] [FIXTURES names...])
# where a filter is a GoogleTest filter, the modifications a list of ctest
# ENVIRONMENT_MODIFICATION entries for every test of the program, and the fixtures ctest
# fixtures every test of the program requires.
function(vantrel_add_tests program layer library)
    cmake_parse_arguments(ARG "THREADS" "TIMED;MEMORY" "SOURCES;ENVIRONMENT;FIXTURES" ${ARGN})
    add_executable(${program} ${ARG_SOURCES})
    target_link_libraries(${program} PRIVATE ${library})
    set(labels ${layer})
    if(ARG_THREADS)
        list(APPEND labels threads)
    endif()
    # The discovered tests get their labels and environment in a script ctest runs after
    # discovering them: a list does not survive the discovery's own PROPERTIES.
    set(script "")
    set(limited "")
    foreach(kind TIMED MEMORY OTHER)
        string(TOLOWER ${kind} group)
        set(group_labels ${labels})
        set(environment ${ARG_ENVIRONMENT})
        if(kind STREQUAL "OTHER")
            set(filter "")
            if(limited)
                list(JOIN limited ":" filter)
                set(filter "-${filter}")
            endif()
        elseif(ARG_${kind})
            set(filter ${ARG_${kind}})
            list(APPEND limited ${filter})
            list(APPEND group_labels ${group})
        else()
            continue()
        endif()
        # ASan keeps freed blocks in quarantine, resident: a test of peak memory runs without.
        if(kind STREQUAL "MEMORY" AND VANTREL_SANITIZE STREQUAL "address")
            list(APPEND environment "ASAN_OPTIONS=string_append::quarantine_size_mb=0")
        endif()
        set(test_filter "")
        if(filter)
            set(test_filter TEST_FILTER "${filter}")
        endif()
        gtest_discover_tests(${program} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES ${test_filter}
            TEST_LIST ${program}_${group}_tests)
        set(properties "LABELS \"${group_labels}\"")
        if(environment)
            string(APPEND properties " ENVIRONMENT_MODIFICATION \"${environment}\"")
        endif()
        if(ARG_FIXTURES)
            string(APPEND properties " FIXTURES_REQUIRED \"${ARG_FIXTURES}\"")
        endif()
        string(APPEND script "if(${program}_${group}_tests)\n"
            "    set_tests_properties(\${${program}_${group}_tests} PROPERTIES ${properties})\n"
            "endif()\n")
    endforeach()
    set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${program}_labels.cmake)
    file(WRITE ${label_script} "${script}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
endfunction()
