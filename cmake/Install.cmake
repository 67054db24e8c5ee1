# `cmake --install`: the two programs, an example configuration with every setting at its default,
# and a hardened systemd unit with its service user. DESTDIR works as usual for staging.
include(GNUInstallDirs)
set(REWARDS_SYSTEMD_UNIT_DIR "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" CACHE PATH "Where the systemd unit goes")
set(REWARDS_SYSUSERS_DIR "${CMAKE_INSTALL_PREFIX}/lib/sysusers.d" CACHE PATH "Where the sysusers.d entry goes")

set(REWARDS_BIN_DIR ${CMAKE_INSTALL_FULL_BINDIR})
set(REWARDS_CONFIG_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/rewards)
set(REWARDS_DOC_DIR ${CMAKE_INSTALL_FULL_DOCDIR})
configure_file(${PROJECT_SOURCE_DIR}/packaging/rewards-server.service.in
  ${PROJECT_BINARY_DIR}/packaging/rewards-server.service @ONLY)

install(TARGETS rewards-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET rewards-app)
  install(TARGETS rewards-app RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The example is replaced at every install; the configuration the unit reads is put in place only
# when there is none yet, so an upgrade keeps the operator's changes.
set(REWARDS_CONFIG_FILE ${REWARDS_CONFIG_DIR}/rewards-server.json)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/rewards-server.json DESTINATION ${REWARDS_CONFIG_DIR}
  RENAME rewards-server.example.json)
install(CODE "
  if(NOT EXISTS \"\$ENV{DESTDIR}${REWARDS_CONFIG_FILE}\")
    file(INSTALL \"${PROJECT_SOURCE_DIR}/packaging/rewards-server.json\" DESTINATION \"${REWARDS_CONFIG_DIR}\")
  endif()")
install(FILES ${PROJECT_BINARY_DIR}/packaging/rewards-server.service DESTINATION ${REWARDS_SYSTEMD_UNIT_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/rewards.sysusers DESTINATION ${REWARDS_SYSUSERS_DIR}
  RENAME rewards.conf)
install(FILES ${PROJECT_SOURCE_DIR}/docs/operations.md ${PROJECT_SOURCE_DIR}/docs/backend.md
  ${PROJECT_SOURCE_DIR}/docs/http-api.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
