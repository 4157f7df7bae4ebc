# A small library that supplies ServiceSettings::from_build() with the given values. The
# root certificates come from a PEM file read at configure time or, when no file is
# given, from the local vantrel-server's CA, read when the server has been built.
function(vantrel_add_build_settings name endpoint root_certs_file web_app_origin)
    set(source ${CMAKE_CURRENT_BINARY_DIR}/generated/${name}.cpp)
    set(template ${PROJECT_SOURCE_DIR}/cmake/BuildSettings.cpp.in)
    if(root_certs_file)
        file(READ "${root_certs_file}" VANTREL_ROOT_CERTS_PEM)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${root_certs_file}")
        set(VANTREL_SERVICE_ENDPOINT "${endpoint}")
        set(VANTREL_WEB_APP_ORIGIN "${web_app_origin}")
        configure_file(${template} ${source} @ONLY)
    else()
        if(NOT TARGET vantrel-server)
            message(FATAL_ERROR "VANTREL_SERVICE_ROOT_CERTS is empty, which means the local "
                                "vantrel-server's CA, but the server is not built")
        endif()
        add_custom_command(OUTPUT ${source}
            COMMAND ${CMAKE_COMMAND} -DSERVER=$<TARGET_FILE:vantrel-server> -DTEMPLATE=${template}
                    -DOUTPUT=${source} -DENDPOINT=${endpoint} -DORIGIN=${web_app_origin}
                    -P ${PROJECT_SOURCE_DIR}/cmake/EmbedLocalCa.cmake
            DEPENDS vantrel-server ${template} ${PROJECT_SOURCE_DIR}/cmake/EmbedLocalCa.cmake
            COMMENT "Embedding the local service's CA certificate")
    endif()
    add_library(${name} STATIC ${source})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/source)
endfunction()
