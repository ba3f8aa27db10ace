# Unit tests of the Windows build: the ones that need no Linux facility, each
# run by ctest through the cross-compiling emulator. GoogleTest is built from
# the sources Debian ships with its own package.
set(QIV_GTEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${QIV_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(QIV_TESTS ${CMAKE_CURRENT_LIST_DIR})
function(qiv_windows_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  list(TRANSFORM ARG_SOURCES PREPEND ${QIV_TESTS}/)
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${QIV_TESTS})
  target_link_libraries(${name} PRIVATE qiv_util gtest_main gmock ${ARG_LINKS})
  target_compile_definitions(${name} PRIVATE QIV_TEST_DATA="${QIV_TESTS}/data")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

qiv_windows_test(util_utf8_test SOURCES util/utf8_test.cpp)
qiv_windows_test(state_messages_test SOURCES state/messages_test.cpp LINKS qiv_state)
qiv_windows_test(state_shared_test SOURCES state/shared_state_test.cpp state/job_status_test.cpp state/outbox_test.cpp
  LINKS qiv_outbox)
qiv_windows_test(state_files_test SOURCES state/queue_test.cpp state/config_file_test.cpp
  ../src/main/config_file.cpp LINKS qiv_state)
qiv_windows_test(print_pages_test SOURCES print/print_pages_test.cpp print/recording_printer.cpp LINKS qiv_print)
qiv_windows_test(service_pipeline_rules_test SOURCES service/pipeline_rules_test.cpp LINKS qiv_service)
qiv_windows_test(service_backoff_test SOURCES service/backoff_test.cpp LINKS qiv_service)
qiv_windows_test(hub_address_test SOURCES hub/hub_address_test.cpp LINKS qiv_ws)

# Driven from the Linux side, which starts the cupsd it prints into.
add_executable(spooler_probe ${QIV_TESTS}/platform/windows/spooler_probe.cpp)
target_link_libraries(spooler_probe PRIVATE qiv_print)
add_executable(hub_probe ${QIV_TESTS}/platform/windows/hub_probe.cpp)
target_link_libraries(hub_probe PRIVATE qiv_service qiv_ws qiv_print)

qiv_windows_test(platform_wide_text_test SOURCES platform/windows/wide_text_test.cpp LINKS qiv_platform)

# Run on the build machine: the shape of the .exe itself.
find_program(QIV_OBJDUMP ${QIV_MINGW}-objdump REQUIRED)
add_test(NAME agent_exe_imports
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${QIV_OBJDUMP} -DEXE=$<TARGET_FILE:qiv-print-agent>
          -P ${QIV_TESTS}/platform/windows/check_imports.cmake)

qiv_windows_test(hub_runtime_test SOURCES hub/runtime_test.cpp LINKS qiv_service)
qiv_windows_test(service_announcements_test SOURCES service/announcements_test.cpp LINKS qiv_service)
