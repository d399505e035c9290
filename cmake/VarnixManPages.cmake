# Manual pages of the installed programs, made from the programs themselves:
# help2man (Debian's help2man) runs the built program with --help and turns
# its text into the page, so the page says what --help says, whoever changes
# it. A cross build runs the program under CMAKE_CROSSCOMPILING_EMULATOR.
# Every page gets the ENVIRONMENT section of docs/man/environment.h2m.
#
# A program that takes no options (varnix-position, which reads the feed
# whatever its arguments) has no --help to make a page from: its page is
# written by hand in docs/man/PROGRAM.1.in (the version filled in).
#
# Pages are made and installed only with VARNIX_MANPAGES, as the packages
# are built (debian/rules); other builds need no help2man.

option(VARNIX_MANPAGES "Make and install a manual page for every program (needs help2man)" OFF)

if(VARNIX_MANPAGES)
  find_program(VARNIX_HELP2MAN help2man REQUIRED)
  add_custom_target(manpages ALL)
endif()

set(VARNIX_MAN_SOURCE_DIR ${PROJECT_SOURCE_DIR}/docs/man)
set(VARNIX_MAN_DIR ${PROJECT_BINARY_DIR}/man)
set(VARNIX_HELP_FOR_MAN ${CMAKE_CURRENT_LIST_DIR}/help_for_man.awk)

# varnix_manual_page(program summary): the page of program, with summary as
# its NAME line ("program - summary").
function(varnix_manual_page program summary)
  if(NOT VARNIX_MANPAGES)
    return()
  endif()
  set(page ${VARNIX_MAN_DIR}/${program}.1)
  if(EXISTS ${VARNIX_MAN_SOURCE_DIR}/${program}.1.in)
    configure_file(${VARNIX_MAN_SOURCE_DIR}/${program}.1.in ${page} @ONLY)
  else()
    # help2man runs a small script instead of the program: the script runs
    # it (under the emulator, if any) and lays its text out for help2man
    # (cmake/help_for_man.awk).
    set(runner ${VARNIX_MAN_DIR}/run/${program})
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
    file(GENERATE OUTPUT ${runner} CONTENT "#!/bin/sh
help=\$(${emulator} \"$<TARGET_FILE:${program}>\" \"\$@\") || exit \$?
printf '%s\\n' \"\$help\" | awk -v program=${program} -f \"${VARNIX_HELP_FOR_MAN}\"
"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    add_custom_command(OUTPUT ${page}
      COMMAND ${VARNIX_HELP2MAN} --no-info --help-option=--help
        "--version-string=${program} (Varnix) ${PROJECT_VERSION}"
        "--name=${summary}"
        --include=${VARNIX_MAN_SOURCE_DIR}/environment.h2m
        --output=${page} ${runner}
      DEPENDS ${program} ${VARNIX_MAN_SOURCE_DIR}/environment.h2m ${VARNIX_HELP_FOR_MAN}
      COMMENT "Manual page of ${program} from its --help"
      VERBATIM)
  endif()
  add_custom_target(manpage-${program} DEPENDS ${page})
  add_dependencies(manpages manpage-${program})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
