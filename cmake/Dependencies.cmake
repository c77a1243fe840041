# Third-party libraries, the same set for the Linux and the Windows build.
# spdlog and fmt are used header-only in both, so they configure alike.
find_package(Threads REQUIRED)

find_path(SPDLOG_INCLUDE_DIR spdlog/spdlog.h REQUIRED)
find_path(FMT_INCLUDE_DIR fmt/format.h REQUIRED)
add_library(qv_spdlog INTERFACE)
target_include_directories(qv_spdlog SYSTEM INTERFACE ${SPDLOG_INCLUDE_DIR} ${FMT_INCLUDE_DIR})
target_compile_definitions(qv_spdlog INTERFACE SPDLOG_HEADER_ONLY FMT_HEADER_ONLY)
target_link_libraries(qv_spdlog INTERFACE Threads::Threads)

find_package(pugixml REQUIRED)

# OpenSSL for rabbitmq-c's TLS sockets: Debian's shared libraries on Linux, the static ones of the
# dependency prefix (scripts/prepare-windows-deps.sh) on Windows, so that the DLL stays one file.
if(WIN32)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()
find_package(OpenSSL REQUIRED)

find_path(RABBITMQ_INCLUDE_DIR amqp.h REQUIRED)
find_library(RABBITMQ_LIBRARY NAMES rabbitmq librabbitmq.4 REQUIRED)
add_library(qv_rabbitmq INTERFACE)
target_include_directories(qv_rabbitmq SYSTEM INTERFACE ${RABBITMQ_INCLUDE_DIR})
target_link_libraries(qv_rabbitmq INTERFACE ${RABBITMQ_LIBRARY} OpenSSL::SSL OpenSSL::Crypto)
if(WIN32)
  target_compile_definitions(qv_rabbitmq INTERFACE AMQP_STATIC QV_OPENSSL_STATIC)
  # What static OpenSSL needs of Windows besides ws2_32 and crypt32 (which FindOpenSSL adds).
  target_link_libraries(qv_rabbitmq INTERFACE ws2_32 crypt32 advapi32 user32)
endif()
