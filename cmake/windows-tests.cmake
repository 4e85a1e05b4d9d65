# The unit tests of the Windows build; ctest runs them under Wine through scripts/wine-run
# (the cross-compiling emulator of cmake/toolchain-mingw-w64.cmake). Each test folder's
# CMakeLists.txt describes the Linux build; here are the test programs whose sources build and
# run on Windows, and in windows-skipped-tests.txt (build folder) the others with the reason,
# which scripts/test prints, so nothing is left out silently.
set(T ${CMAKE_SOURCE_DIR}/tests)

zu_add_test(base_error_test SOURCES ${T}/base/error_test.cc DEPS zu_base)
zu_add_test(base_context_test SOURCES ${T}/base/context_test.cc DEPS zu_base)
zu_add_test(base_url_test SOURCES ${T}/base/url_test.cc DEPS zu_base)
zu_add_test(base_text_test
  SOURCES ${T}/base/strings_test.cc ${T}/base/timefmt_test.cc ${T}/base/json_test.cc ${T}/base/crypto_test.cc
  DEPS zu_base)
zu_add_test(base_platform_windows_test SOURCES ${T}/base/platform_windows_test.cc DEPS zu_base)
zu_add_test(config_transport_test SOURCES ${T}/config/transport_test.cc DEPS zu_config)
zu_add_test(config_files_windows_test SOURCES ${T}/config/files_windows_test.cc DEPS zu_config)
zu_add_test(protocol_test
  SOURCES ${T}/protocol/envelope_test.cc ${T}/protocol/payloads_test.cc ${T}/protocol/gateway_api_test.cc
    ${T}/protocol/json_scan_test.cc
  DEPS zu_protocol)
zu_add_test(alerts_messages_test SOURCES ${T}/alerts/messages_test.cc DEPS zu_alerts)
target_compile_definitions(alerts_messages_test PRIVATE ZU_BILLING_URL="${ZU_BILLING_URL}")
zu_add_test(login_files_test
  SOURCES ${T}/login/verifycode_test.cc ${T}/login/machine_guid_test.cc ${T}/login/files_windows_test.cc
  DEPS zu_login)
target_compile_definitions(login_files_test PRIVATE ZU_VERIFY_CODE_PREFIX="${ZU_VERIFY_CODE_PREFIX}")
# The raw WebSocket peer of the Linux tests, on Windows sockets.
zu_add_library(zu_test_raw_server SOURCES ${T}/support/raw_server.cc ${T}/support/raw_socket_windows.cc DEPS zu_ws zu_base)
target_include_directories(zu_test_raw_server PUBLIC ${T})
zu_add_test(ws_test
  SOURCES ${T}/ws/url_test.cc ${T}/ws/handshake_test.cc ${T}/ws/conn_test.cc
  DEPS zu_ws zu_protocol zu_test_raw_server)
# Schannel against TLS peers that tls_peers.py serves from the Linux side.
add_executable(ws_tls_test ${T}/ws/tls_windows_test.cc)
target_link_libraries(ws_tls_test PRIVATE zu_ws zu_test_raw_server GTest::gtest GTest::gtest_main Threads::Threads)
add_test(NAME ws_tls_test
  COMMAND python3 ${T}/ws/tls_peers.py ${CMAKE_SOURCE_DIR}/scripts/wine-run $<TARGET_FILE:ws_tls_test>)
set_tests_properties(ws_tls_test PROPERTIES TIMEOUT 300)
set_property(GLOBAL APPEND PROPERTY ZU_TEST_TARGETS ws_tls_test)
zu_add_test(gateway_endpoint_test SOURCES ${T}/gateway/endpoint_test.cc DEPS zu_gateway)
zu_add_test(zu_qrcode_test
  SOURCES ${T}/qr/bitset_test.cc ${T}/qr/codewords_test.cc ${T}/qr/encoder_test.cc ${T}/qr/penalty_test.cc
    ${T}/qr/qrcode_test.cc ${T}/qr/reed_solomon_test.cc ${T}/qr/version_test.cc
  DEPS zu_qrcode)
zu_add_test(zu_qr_render_test SOURCES ${T}/qr/render_test.cc DEPS zu_qr)
zu_add_test(runner_file_tools_windows_test SOURCES ${T}/runner/tools/file_tools_windows_test.cc DEPS zu_runner_tools)
zu_add_test(cmd_command_line_test SOURCES ${T}/cmd/zu/command_line_test.cc DEPS zu_cmd)
# The Bash tool through cmd.exe, and the shell choice with a stand-in shell that prints the
# arguments it receives (copied where a case needs a bash.exe, pwsh.exe or powershell.exe).
add_executable(print_args ${T}/runner/tools/print_args_windows.cc)
set_property(GLOBAL APPEND PROPERTY ZU_TEST_TARGETS print_args)
zu_add_test(runner_bash_windows_test
  SOURCES ${T}/runner/tools/bash_windows_test.cc ${T}/runner/tools/output_decoder_windows_test.cc
  DEPS zu_runner_tools)
add_dependencies(runner_bash_windows_test print_args)
zu_add_test(runner_path_guard_windows_test SOURCES ${T}/runner/security/path_guard_windows_test.cc
  DEPS zu_runner_security)

# zu.exe beside the Linux zu against the fake peers; the Linux build is the one scripts/test
# made first.
set(ZU_LINUX_BUILD_DIR ${CMAKE_SOURCE_DIR}/build CACHE PATH "The Linux build the Windows end-to-end tests compare with")
add_test(NAME e2e_windows_cli
  COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${T}/e2e/windows/test_cli.py
  WORKING_DIRECTORY ${T}/e2e)
set_tests_properties(e2e_windows_cli PROPERTIES TIMEOUT 300
  ENVIRONMENT "ZU_BINARY_DIR=${ZU_LINUX_BUILD_DIR};ZU_WINDOWS_ZU=$<TARGET_FILE:zu>")
# The runner's six tools through zu.exe chat; Bash through cmd.exe and a Git Bash stand-in.
add_test(NAME e2e_windows_runner
  COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${T}/e2e/windows/test_runner.py
  WORKING_DIRECTORY ${T}/e2e)
set_tests_properties(e2e_windows_runner PROPERTIES TIMEOUT 300
  ENVIRONMENT "ZU_BINARY_DIR=${ZU_LINUX_BUILD_DIR};ZU_WINDOWS_ZU=$<TARGET_FILE:zu>;ZU_WINDOWS_PRINT_ARGS=$<TARGET_FILE:print_args>")
# The IDE adapter under Wine, driven by the official ACP client library.
add_test(NAME e2e_windows_acp
  COMMAND bash ${T}/e2e/acp/run.sh $<TARGET_FILE:zu> acp_windows.test.mjs)
set_tests_properties(e2e_windows_acp PROPERTIES TIMEOUT 300
  ENVIRONMENT "ZU_ACP_LAUNCHER=${CMAKE_SOURCE_DIR}/scripts/wine-run")

set(ZU_WINDOWS_SKIPPED_TESTS [=[
base_owners_test, base_http_client_test: fds, poll and the Python fake peers started with fork (tests/e2e/fakes/fake_peer.h); WinHTTP is covered by base_platform_windows_test
base path_test.cc, fs_test.cc: state the POSIX path rules; the Windows rules are in base_platform_windows_test
config_resolve_test, config_client_config_test, login store_test.cc, session_store_test.cc, session_history_test.cc, identity_test.cc: "/"-separated paths and POSIX modes; the Windows paths, bytes and identity are in config_files_windows_test and login_files_test (files_windows_test.cc)
ws lookup, concurrency and connection-lifetime tests, ws_gateway_test, gateway_test, login_client_test: fake peers started with fork, SO_LINGER resets and libcurl (tests/support/fake_gateway)
zu_qr_decode_test: libzbar has no MinGW build on Debian
ptyx_*, client_*, cmd_run_test, cmd_acp_dispatch_test, e2e_*, and runner_* but the Windows ones (runner_bash_windows_test, runner_path_guard_windows_test, runner_file_tools_windows_test): pseudo-terminals, signals and POSIX processes; the console is checked in a tmux pane (see the note of issue 15)
]=])
file(WRITE ${CMAKE_BINARY_DIR}/windows-skipped-tests.txt "${ZU_WINDOWS_SKIPPED_TESTS}")

# Not a test by itself: prints the console modes, for the check in a tmux pane that zu.exe
# puts them back exactly (scripts/lib/windows-console-check).
add_executable(console_modes_probe ${T}/ptyx/console_modes_probe_windows.cc)
set_property(GLOBAL APPEND PROPERTY ZU_TEST_TARGETS console_modes_probe)
