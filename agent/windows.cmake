# The Windows build (cross-built with cmake/toolchain-mingw-w64.cmake): the same
# sources above the platform seam, the windows/ side below it, and the unit
# tests that need no Linux facility, run through QIV_TEST_EMULATOR (Wine).
set(QIV_HOST_HEADERS "" CACHE PATH "Folder of links to header-only libraries of the build machine (boost, nlohmann)")
set(QIV_TEST_EMULATOR "" CACHE STRING "Runs a Windows test program on this machine")
set(CMAKE_CROSSCOMPILING_EMULATOR ${QIV_TEST_EMULATOR})

add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

add_library(qiv_host_headers INTERFACE)
target_include_directories(qiv_host_headers SYSTEM INTERFACE ${QIV_HOST_HEADERS})
add_library(nlohmann_json::nlohmann_json ALIAS qiv_host_headers)
add_library(Boost::boost INTERFACE IMPORTED)
target_link_libraries(Boost::boost INTERFACE qiv_host_headers ws2_32 mswsock)
target_compile_definitions(Boost::boost INTERFACE BOOST_ALL_NO_LIB)

set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL REQUIRED)
target_link_libraries(OpenSSL::Crypto INTERFACE ws2_32 crypt32 advapi32 user32)
find_package(CURL CONFIG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)

set(QIV_SRC ${CMAKE_CURRENT_SOURCE_DIR}/src)
function(qiv_windows_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  list(TRANSFORM ARG_SOURCES PREPEND ${QIV_SRC}/)
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC qiv_util ${ARG_LINKS})
endfunction()

qiv_windows_library(qiv_platform
  SOURCES platform/windows/wide_text.cpp platform/windows/library_win32.cpp platform/windows/process_win32.cpp
          platform/windows/memory_win32.cpp platform/windows/printer_dc_gdi.cpp
          platform/windows/printer_list_winspool.cpp
  LINKS winspool gdi32 shell32)

file(GLOB QIV_PDF_SRC RELATIVE ${QIV_SRC} CONFIGURE_DEPENDS ${QIV_SRC}/pdf/*.cpp)
qiv_windows_library(qiv_pdf SOURCES ${QIV_PDF_SRC} LINKS qiv_platform)
file(GLOB QIV_PRINT_SRC RELATIVE ${QIV_SRC} CONFIGURE_DEPENDS ${QIV_SRC}/print_engine/*.cpp)
qiv_windows_library(qiv_print SOURCES ${QIV_PRINT_SRC} LINKS qiv_pdf qiv_platform PNG::PNG JPEG::JPEG)

set(QIV_STATE_SRC json_reader.cpp json_writer.cpp atomic_file.cpp queue.cpp messages.cpp shared_state.cpp)
set(QIV_OUTBOX_SRC outbox.cpp job_status.cpp)
file(GLOB QIV_SERVICE_SRC RELATIVE ${QIV_SRC}/service CONFIGURE_DEPENDS ${QIV_SRC}/service/*.cpp)
list(REMOVE_ITEM QIV_SERVICE_SRC ${QIV_STATE_SRC} ${QIV_OUTBOX_SRC})
list(TRANSFORM QIV_STATE_SRC PREPEND service/)
list(TRANSFORM QIV_OUTBOX_SRC PREPEND service/)
list(TRANSFORM QIV_SERVICE_SRC PREPEND service/)
qiv_windows_library(qiv_state SOURCES ${QIV_STATE_SRC} LINKS nlohmann_json::nlohmann_json)
qiv_windows_library(qiv_outbox SOURCES ${QIV_OUTBOX_SRC} LINKS qiv_state Boost::boost)
file(GLOB QIV_WS_SRC RELATIVE ${QIV_SRC} CONFIGURE_DEPENDS ${QIV_SRC}/ws_client/*.cpp)
qiv_windows_library(qiv_ws SOURCES ${QIV_WS_SRC} LINKS qiv_state Boost::boost OpenSSL::SSL OpenSSL::Crypto)
qiv_windows_library(qiv_service SOURCES ${QIV_SERVICE_SRC}
  LINKS qiv_state qiv_outbox qiv_print qiv_ws Boost::boost CURL::libcurl OpenSSL::SSL OpenSSL::Crypto)
target_link_libraries(qiv_ws PUBLIC qiv_service)

# The public root authorities, compiled in exactly as on Linux.
set(QIV_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "PEM bundle compiled into the agent as its trusted roots")
set(QIV_ROOTS_CPP "${CMAKE_CURRENT_BINARY_DIR}/builtin_roots.cpp")
add_custom_command(OUTPUT "${QIV_ROOTS_CPP}"
  COMMAND ${CMAKE_COMMAND} -DIN=${QIV_CA_BUNDLE} -DOUT=${QIV_ROOTS_CPP} -P ${QIV_SRC}/ws_client/embed_roots.cmake
  DEPENDS "${QIV_CA_BUNDLE}" ${QIV_SRC}/ws_client/embed_roots.cmake
  VERBATIM)
target_sources(qiv_ws PRIVATE "${QIV_ROOTS_CPP}")

# The test modes; the window comes with the desktop half.
qiv_windows_library(qiv_app
  SOURCES main/cli_connect.cpp main/cli_render.cpp main/config_file.cpp main/without_window/run_window.cpp
  LINKS qiv_service qiv_ws qiv_print qiv_pdf qiv_platform PNG::PNG JPEG::JPEG)
add_executable(qiv-print-agent ${QIV_SRC}/main/main.cpp)
target_link_libraries(qiv-print-agent PRIVATE qiv_app)
# A GUI-subsystem program: Windows opens no console for it. Shipped stripped.
target_link_options(qiv-print-agent PRIVATE -mwindows $<$<CONFIG:Release>:-s>)

include(${CMAKE_CURRENT_SOURCE_DIR}/tests/windows.cmake)
