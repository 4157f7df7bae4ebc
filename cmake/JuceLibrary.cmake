# A static library that compiles a set of JUCE modules once and hands their headers,
# settings and system libraries on to whatever links it.
function(vantrel_add_juce_library name)
    cmake_parse_arguments(ARG "BROWSER" "PATCHED_GUI_EXTRA" "MODULES;DEFINITIONS;PRIVATE_DEFINITIONS" ${ARGN})

    add_library(${name} STATIC)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)

    foreach(module IN LISTS ARG_MODULES)
        if(module STREQUAL "juce_gui_extra" AND ARG_PATCHED_GUI_EXTRA)
            target_sources(${name} PRIVATE ${ARG_PATCHED_GUI_EXTRA}/juce_gui_extra/juce_gui_extra.cpp)
        else()
            # Private, so that the module sources are compiled here and nowhere else.
            target_link_libraries(${name} PRIVATE juce::${module})
        endif()
        target_compile_definitions(${name} PUBLIC JUCE_MODULE_AVAILABLE_${module}=1)
    endforeach()

    get_target_property(module_include juce::juce_core INTERFACE_INCLUDE_DIRECTORIES)
    target_include_directories(${name} SYSTEM PUBLIC ${module_include})
    target_compile_definitions(${name}
        PUBLIC JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1 LINUX=1
               $<IF:$<CONFIG:Debug>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>
               ${ARG_DEFINITIONS}
        PRIVATE ${ARG_PRIVATE_DEFINITIONS})
    target_compile_features(${name} PUBLIC cxx_std_17)

    if("juce_audio_processors" IN_LIST ARG_MODULES)
        # The plug-in format wrappers compile against these SDK headers.
        target_link_libraries(${name} PUBLIC juce_vst3_headers juce_lilv_headers juce_ara_headers)
    endif()

    target_link_libraries(${name}
        PUBLIC juce::juce_recommended_config_flags
        PRIVATE PkgConfig::AUDIO_CODECS)
    if("juce_graphics" IN_LIST ARG_MODULES)
        target_link_libraries(${name} PRIVATE juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    endif()
    if("JUCE_USE_CURL=1" IN_LIST ARG_DEFINITIONS)
        target_link_libraries(${name} PRIVATE juce::pkgconfig_JUCE_CURL_LINUX_DEPS)
    endif()
    if(ARG_BROWSER)
        target_link_libraries(${name} PRIVATE juce::pkgconfig_JUCE_BROWSER_LINUX_DEPS)
    endif()
endfunction()
