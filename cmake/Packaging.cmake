# Debian packages: `cpack -G DEB` in a build tree (or packaging/build-debs, which configures a
# release build for the prefix /usr and runs it) makes rewards-server_<version>_<arch>.deb and, in a
# build with the app, rewards-app_<version>_<arch>.deb, one per install component. Their
# dependencies come from the programs' shared libraries (dpkg-shlibdeps).
set(CPACK_PACKAGE_NAME rewards)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Rewards operators <support@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION games)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME rewards-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_DESCRIPTION "Backend server of the rewards app
Serves the rewards app's accounts, identity provider, data, coin ledger, draws and payouts over
HTTP, on SQLite or PostgreSQL, as the systemd service rewards-server.")
# The maintainer scripts use useradd (passwd) and install (coreutils), both essential; the unit's
# ExecReload uses kill (procps).
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS procps)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/rewards-server/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/rewards-server/prerm
  ${PROJECT_SOURCE_DIR}/packaging/debian/rewards-server/postrm
  ${PROJECT_SOURCE_DIR}/packaging/debian/rewards-server/conffiles)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_APP_PACKAGE_NAME rewards-app)
set(CPACK_DEBIAN_APP_DESCRIPTION "Rewards app
Earn coins on a wheel paid for by watching an ad, bet on a High-Low game, do surveys, refer
friends and cash out. Starts its own backend unless given a rewards-server address.")

set(CPACK_COMPONENTS_ALL server)
if(TARGET rewards-app)
  list(APPEND CPACK_COMPONENTS_ALL app)
endif()
include(CPack)
