# A small library that supplies ServiceSettings::from_build() with the given values;
# the root certificates are read from a PEM file and embedded.
function(vantrel_add_build_settings name endpoint root_certs_file web_app_origin)
    file(READ "${root_certs_file}" VANTREL_ROOT_CERTS_PEM)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${root_certs_file}")
    set(VANTREL_SERVICE_ENDPOINT "${endpoint}")
    set(VANTREL_WEB_APP_ORIGIN "${web_app_origin}")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/BuildSettings.cpp.in
        ${CMAKE_CURRENT_BINARY_DIR}/generated/${name}.cpp @ONLY)
    add_library(${name} STATIC ${CMAKE_CURRENT_BINARY_DIR}/generated/${name}.cpp)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/source)
endfunction()
