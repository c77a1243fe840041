# The broker settings built into the library, in their stored form (`qv-encipher TEXT` prints it).
# The defaults are the stored forms of scripts/deployment.env (tests/settings checks that they agree).
# A deployment builds with its own: -DQV_MT4_USER_STORED=... and the four others.
set(QV_STORED_SETTING_OPTIONS QV_MT4_USER_STORED QV_MT4_PASSWORD_STORED QV_MT4_VIRTUAL_HOST_STORED
    QV_MT4_SIGNALS_EXCHANGE_STORED QV_MT4_RESPONSES_EXCHANGE_STORED)
set(QV_MT4_USER_STORED_DEFAULT "QYoKSkDASgDDCpBW+7mgwg==")  # qv_mt4_client
set(QV_MT4_PASSWORD_STORED_DEFAULT "m8uxuqBc61O5NmsPYoVVhA==")  # Qv-signals-2026
set(QV_MT4_VIRTUAL_HOST_STORED_DEFAULT "XBhiFgkfwXU=")  # quorvex
set(QV_MT4_SIGNALS_EXCHANGE_STORED_DEFAULT "6F02jLr5+aQFDTDV7K5JDQ==")  # quorvex.signals
set(QV_MT4_RESPONSES_EXCHANGE_STORED_DEFAULT "6F02jLr5+aTZY8RrTMne5f6D9xJ0nIkV")  # quorvex.responses
foreach(option ${QV_STORED_SETTING_OPTIONS})
  set(${option} "${${option}_DEFAULT}" CACHE STRING "Stored form of a built-in broker setting (qv-encipher)")
endforeach()

# The CA certificates of QV_BROKER_CA_FILE as the body of a C++ raw string literal; empty without a file.
function(qv_broker_ca_text ca_file out)
  set(text "")
  if(NOT ca_file STREQUAL "")
    if(NOT EXISTS "${ca_file}")
      message(FATAL_ERROR "QV_BROKER_CA_FILE '${ca_file}' does not exist.")
    endif()
    file(READ "${ca_file}" text)
    # PEM is ASCII text; anything else, or a text that would end the literal, is not a CA file.
    string(FIND "${text}" ")qvpem" literal_end)
    if(NOT text MATCHES "-----BEGIN CERTIFICATE-----" OR text MATCHES "[^\t\r\n -~]" OR literal_end GREATER -1)
      message(FATAL_ERROR "QV_BROKER_CA_FILE '${ca_file}' is not a PEM file of certificates.")
    endif()
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ca_file}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Writes StoredSettings.h (included by Globals.cpp) into DIR from the five stored forms, and the TLS
# choice from QV_BROKER_TLS, QV_BROKER_TLS_PORT and QV_BROKER_CA_FILE as the caller sees them.
function(qv_stored_settings_header dir user password virtual_host signals_exchange responses_exchange)
  set(b "[A-Za-z0-9+/]")
  foreach(value user password virtual_host signals_exchange responses_exchange)
    if(NOT "${${value}}" MATCHES "^(${b}${b}${b}${b})*(${b}${b}${b}${b}|${b}${b}${b}=|${b}${b}==)$")
      message(FATAL_ERROR "Stored broker setting '${${value}}' (${value}) is not base64; make it with qv-encipher.")
    endif()
  endforeach()
  set(QV_MT4_USER_STORED "${user}")
  set(QV_MT4_PASSWORD_STORED "${password}")
  set(QV_MT4_VIRTUAL_HOST_STORED "${virtual_host}")
  set(QV_MT4_SIGNALS_EXCHANGE_STORED "${signals_exchange}")
  set(QV_MT4_RESPONSES_EXCHANGE_STORED "${responses_exchange}")
  if(QV_BROKER_TLS)
    set(QV_BROKER_TLS_VALUE 1)
    qv_broker_ca_text("${QV_BROKER_CA_FILE}" QV_BROKER_CA_PEM)
  else()
    set(QV_BROKER_TLS_VALUE 0)
    set(QV_BROKER_CA_PEM "")  # a plain build trusts nothing, so it carries no certificates
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/connector/StoredSettings.h.in ${dir}/StoredSettings.h @ONLY)
endfunction()
qv_stored_settings_header(${CMAKE_CURRENT_BINARY_DIR}/generated "${QV_MT4_USER_STORED}" "${QV_MT4_PASSWORD_STORED}"
  "${QV_MT4_VIRTUAL_HOST_STORED}" "${QV_MT4_SIGNALS_EXCHANGE_STORED}" "${QV_MT4_RESPONSES_EXCHANGE_STORED}")

# Gives TARGET the constants of a build with QV_BROKER_TLS=ON and CA_FILE built in, for tests and
# benchmarks of the TLS build within this one: its own Globals.cpp with its own header, linked before the
# library's copy, which it then replaces (the same symbols).
function(qv_tls_constants target ca_file)
  set(QV_BROKER_TLS ON)
  set(QV_BROKER_CA_FILE "${ca_file}")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-generated)
  qv_stored_settings_header(${dir} "${QV_MT4_USER_STORED}" "${QV_MT4_PASSWORD_STORED}"
    "${QV_MT4_VIRTUAL_HOST_STORED}" "${QV_MT4_SIGNALS_EXCHANGE_STORED}" "${QV_MT4_RESPONSES_EXCHANGE_STORED}")
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/connector/Globals.cpp)
  target_include_directories(${target} BEFORE PRIVATE ${dir})
endfunction()
