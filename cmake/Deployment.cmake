# The broker's deployment values (scripts/deployment.env, shared with the scripts) as CMake variables:
# QV_BROKER_VHOST, QV_BROKER_USER, QV_BROKER_PASSWORD, QV_SIGNALS_EXCHANGE, QV_RESPONSES_EXCHANGE.
set(QV_DEPLOYMENT_FILE ${PROJECT_SOURCE_DIR}/scripts/deployment.env)
file(STRINGS ${QV_DEPLOYMENT_FILE} _qv_deployment_lines REGEX "^[A-Z_]+=")
foreach(_qv_line IN LISTS _qv_deployment_lines)
  string(REGEX MATCH "^([A-Z_]+)=(.*)$" _qv_match "${_qv_line}")
  set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QV_DEPLOYMENT_FILE})

# The same values as string macros of those names, for every program that plays the service's side
# (substitute service, test support, benchmarks): they link qv_deployment.
add_library(qv_deployment INTERFACE)
target_compile_definitions(qv_deployment INTERFACE
  QV_BROKER_VHOST="${QV_BROKER_VHOST}" QV_BROKER_USER="${QV_BROKER_USER}"
  QV_BROKER_PASSWORD="${QV_BROKER_PASSWORD}" QV_SIGNALS_EXCHANGE="${QV_SIGNALS_EXCHANGE}"
  QV_RESPONSES_EXCHANGE="${QV_RESPONSES_EXCHANGE}")

# TLS to the broker, a deployment's choice at build time:
#   QV_BROKER_TLS=OFF  plain AMQP to port 5672 (the default)
#   QV_BROKER_TLS=ON   AMQP over TLS 1.2 or newer to port QV_BROKER_TLS_PORT (5671), the broker's certificate
#                      chain and name always verified
#   QV_BROKER_CA_FILE  with TLS, a PEM file of CA certificates that is built into the library and is then the
#                      only trust; empty: the system's trusted roots (Windows' ROOT store, OpenSSL's default
#                      paths on Linux)
option(QV_BROKER_TLS "Connect to the broker over TLS (amqps) on port ${QV_BROKER_TLS_PORT}" OFF)
set(QV_BROKER_CA_FILE "" CACHE FILEPATH "PEM file of the CA certificates built into a TLS build (empty: system roots)")
if(NOT QV_BROKER_TLS AND NOT QV_BROKER_CA_FILE STREQUAL "")
  message(WARNING "QV_BROKER_CA_FILE is not built in: QV_BROKER_TLS is OFF")
endif()

# The folder of the local broker's test certificates (scripts/broker.sh makes them once), for the TLS
# tests and benchmarks, which build its CA in.
function(qv_test_certificates out)
  execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/broker.sh certificates
    OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_VARIABLE error RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "scripts/broker.sh certificates failed: ${error}")
  endif()
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()
