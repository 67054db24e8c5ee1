# Part of `cmake --install` (component server), run at install time so that the paths follow the
# prefix of that install: the systemd unit, the sysusers.d entry and the configuration.
# Set by the caller: REWARDS_SOURCE_DIR, REWARDS_BINARY_DIR, REWARDS_BINDIR.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(etc "/etc")
else()
  set(etc "${prefix}/etc")
endif()
set(REWARDS_BIN_DIR "${prefix}/${REWARDS_BINDIR}")
set(REWARDS_CONFIG_DIR "${etc}/rewards")
set(REWARDS_DOC_DIR "${prefix}/share/doc/rewards-server")
set(staged "${REWARDS_BINARY_DIR}/packaging/staged")
configure_file("${REWARDS_SOURCE_DIR}/packaging/rewards-server.service.in" "${staged}/rewards-server.service" @ONLY)
file(INSTALL "${staged}/rewards-server.service" DESTINATION "${prefix}/lib/systemd/system")
file(INSTALL "${REWARDS_SOURCE_DIR}/packaging/rewards.sysusers" DESTINATION "${prefix}/lib/sysusers.d"
  RENAME rewards.conf)
# The example is replaced at every install; the configuration the unit reads is put in place only
# when there is none yet, so an upgrade keeps the operator's changes. (The Debian package makes it
# a conffile: dpkg asks before replacing an edited one.)
file(INSTALL "${REWARDS_SOURCE_DIR}/packaging/rewards-server.json" DESTINATION "${REWARDS_CONFIG_DIR}"
  RENAME rewards-server.example.json)
if(NOT EXISTS "$ENV{DESTDIR}${REWARDS_CONFIG_DIR}/rewards-server.json")
  file(INSTALL "${REWARDS_SOURCE_DIR}/packaging/rewards-server.json" DESTINATION "${REWARDS_CONFIG_DIR}")
endif()
