# Sanitizer and fuzzing builds, clang only. The flags go on every target made after
# this point, JUCE's in-tree library included: an uninstrumented JUCE would hide its
# part of our stacks and leave TSan blind to its locks.
set(VANTREL_SANITIZE "" CACHE STRING "Instrument every target: address (ASan with UBSan) or thread (TSan)")
set_property(CACHE VANTREL_SANITIZE PROPERTY STRINGS "" address thread)
option(VANTREL_FUZZ "Build the libFuzzer targets in fuzz/ (needs VANTREL_SANITIZE=address)" OFF)

if(VANTREL_SANITIZE STREQUAL "" AND NOT VANTREL_FUZZ)
    return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VANTREL_SANITIZE and VANTREL_FUZZ need clang: configure with CC=clang CXX=clang++")
endif()

if(VANTREL_SANITIZE STREQUAL "address")
    set(sanitize_flags -fsanitize=address,undefined)
elseif(VANTREL_SANITIZE STREQUAL "thread")
    set(sanitize_flags -fsanitize=thread)
else()
    message(FATAL_ERROR "VANTREL_SANITIZE must be address or thread, not '${VANTREL_SANITIZE}'")
endif()

if(VANTREL_FUZZ)
    if(NOT VANTREL_SANITIZE STREQUAL "address")
        message(FATAL_ERROR "VANTREL_FUZZ needs VANTREL_SANITIZE=address")
    endif()
    # Coverage feedback everywhere, so the unit tests and the fuzzers share one build;
    # only the fuzz programs link libFuzzer's main.
    list(APPEND sanitize_flags -fsanitize=fuzzer-no-link)
endif()

# -O1 keeps the instrumented build quick to compile and its stacks complete; line
# tables are all the reports need. They follow the build type's flags, so they win
# under RelWithDebInfo (under Release JUCE's own -O3 comes later still).
add_compile_options(${sanitize_flags} -fno-omit-frame-pointer -O1 -gline-tables-only)
add_link_options(${sanitize_flags})
