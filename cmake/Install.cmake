# `cmake --install`: the two programs with their manual pages, the app's desktop entry and icon, and
# for the server an example configuration with every setting at its default, a hardened systemd
# unit and its service user. Two components, `server` and `app`, which are also the two Debian
# packages (cmake/Packaging.cmake). DESTDIR works as usual for staging.
#
# Every path follows the prefix given at install time (`cmake --install BUILD --prefix P`, else
# CMAKE_INSTALL_PREFIX): the unit and the configuration, which name absolute paths, are written
# when installing. The configuration goes to /etc for the prefix /usr and to P/etc otherwise.
include(GNUInstallDirs)

install(TARGETS rewards-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/docs/operations.md ${PROJECT_SOURCE_DIR}/docs/backend.md
  ${PROJECT_SOURCE_DIR}/docs/http-api.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/rewards-server
  COMPONENT server)
install(CODE "
  set(REWARDS_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
  set(REWARDS_BINARY_DIR \"${PROJECT_BINARY_DIR}\")
  set(REWARDS_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/InstallServerFiles.cmake\")" COMPONENT server)

if(TARGET rewards-app)
  install(TARGETS rewards-app RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT app)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/rewards-app.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT app)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/rewards-app.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT app)
endif()

# Manual pages made from each program's --help and --version (help2man, Debian package help2man).
find_program(REWARDS_HELP2MAN help2man)
include(CMakeDependentOption)
cmake_dependent_option(REWARDS_MAN_PAGES "Make manual pages from --help (help2man)" ON "REWARDS_HELP2MAN" OFF)
if(REWARDS_MAN_PAGES)
  set(summary_rewards-server "the rewards backend over HTTP")
  set(summary_rewards-app "the rewards app a player runs")
  set(component_rewards-server server)
  set(component_rewards-app app)
  foreach(program rewards-server rewards-app)
    if(NOT TARGET ${program})
      continue()
    endif()
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${REWARDS_HELP2MAN} --no-info --section=1 "--name=${summary_${program}}"
              --output=${page} $<TARGET_FILE:${program}>
      COMMAND gzip -9 -n -f ${page}
      DEPENDS ${program} VERBATIM)
    add_custom_target(${program}-man ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component_${program}})
  endforeach()
endif()
