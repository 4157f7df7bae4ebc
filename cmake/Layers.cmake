# One static library per layer. A layer's headers are reachable only as "<folder>/..."
# through an include root that holds its own folder alone, so code can include only its
# own layer and the layers it links: an include against the direction fails to compile.
# vantrel_add_layer(NAME FOLDER SOURCES...) is a layer of the plug-in (source/FOLDER);
# vantrel_add_layer_in(PARENT NAME FOLDER SOURCES...) one under another folder of the
# checkout, such as the service's (server/FOLDER).
function(vantrel_add_layer_in parent name folder)
    set(root ${CMAKE_BINARY_DIR}/layers/${parent}/${folder})
    if(NOT EXISTS ${root}/${folder})
        file(MAKE_DIRECTORY ${root})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${parent}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
    list(TRANSFORM ARGN PREPEND ${PROJECT_SOURCE_DIR}/${parent}/${folder}/)
    add_library(${name} STATIC ${ARGN})
    target_include_directories(${name} PUBLIC ${root})
    vantrel_own_code_warnings(${name})
endfunction()

function(vantrel_add_layer name folder)
    vantrel_add_layer_in(source ${name} ${folder} ${ARGN})
endfunction()

# Our own code builds without warnings; under clang (the sanitizer builds) that includes
# the thread-safety analysis of the members annotated with the mutex that guards them.
function(vantrel_own_code_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter -Werror)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        target_compile_options(${target} PRIVATE -Wthread-safety -Werror=thread-safety)
    endif()
endfunction()
