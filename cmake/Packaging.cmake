# What `cmake --install` puts on a machine: the program, its manual page and the shell
# completions, each where its reader looks for it. scripts/package turns the same tree
# into a Debian package.
include(GNUInstallDirs)

install(TARGETS zu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page and the completion scripts are written by zu itself from its command
# table, so they are made by running the zu just built. A cross build runs it through its
# emulator when it has one (Wine for Windows); without one, or for Windows, where neither
# man nor these shells look, they are left out.
if(WIN32)
  return()
endif()
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(STATUS "zu: cross build without an emulator: no manual page or shell completions")
  return()
endif()

set(ZU_GENERATED_DIR ${CMAKE_BINARY_DIR}/share)
set(ZU_GENERATED)
# name;zu arguments;install folder;installed name
set(ZU_GENERATED_FILES
  "zu.1|__manpage|${CMAKE_INSTALL_MANDIR}/man1|zu.1"
  "zu.bash|completion bash|${CMAKE_INSTALL_DATADIR}/bash-completion/completions|zu"
  "_zu|completion zsh|${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions|_zu"
  "zu.fish|completion fish|${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d|zu.fish")
foreach(entry IN LISTS ZU_GENERATED_FILES)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 file)
  list(GET fields 1 argsText)
  list(GET fields 2 destination)
  list(GET fields 3 installed)
  separate_arguments(args UNIX_COMMAND "${argsText}")
  add_custom_command(OUTPUT ${ZU_GENERATED_DIR}/${file}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${ZU_GENERATED_DIR}/${file}
      "-DCOMMAND=${CMAKE_CROSSCOMPILING_EMULATOR};$<TARGET_FILE:zu>;${args}"
      -P ${CMAKE_SOURCE_DIR}/cmake/RunToFile.cmake
    DEPENDS zu ${CMAKE_SOURCE_DIR}/cmake/RunToFile.cmake
    COMMENT "Writing ${file} with zu ${argsText}"
    VERBATIM)
  list(APPEND ZU_GENERATED ${ZU_GENERATED_DIR}/${file})
  install(FILES ${ZU_GENERATED_DIR}/${file} DESTINATION ${destination} RENAME ${installed})
endforeach()
add_custom_target(zu-docs ALL DEPENDS ${ZU_GENERATED})
