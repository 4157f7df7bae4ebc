# Writes the build settings with the local service's CA certificate, which exists only
# once vantrel-server has made it (on first use, in the user's data folder).
# Inputs: SERVER, TEMPLATE, OUTPUT, ENDPOINT, ORIGIN.
execute_process(COMMAND ${SERVER} ca-path
    OUTPUT_VARIABLE ca_path ERROR_VARIABLE ca_error RESULT_VARIABLE failed
    OUTPUT_STRIP_TRAILING_WHITESPACE)
if(failed OR NOT EXISTS "${ca_path}")
    message(FATAL_ERROR "vantrel-server ca-path failed: ${ca_error}")
endif()
file(READ "${ca_path}" VANTREL_ROOT_CERTS_PEM)
set(VANTREL_SERVICE_ENDPOINT "${ENDPOINT}")
set(VANTREL_WEB_APP_ORIGIN "${ORIGIN}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
