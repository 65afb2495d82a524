# The Debian package korvane_<version>_<arch>.deb, made by `cpack -G DEB` from the install tree
# (scripts/package configures a release build with Debian's hardening flags and calls it).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "korvane developers <korvane@kavu.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reports a train's energy-measurement unit to the on-board platform")
# Lines of at most 80 characters; CPack indents them and writes "." for the empty one.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "korvane runs on board a train, one instance per rolling-stock unit. It listens"
  "on UDP to the train's energy-measurement unit (DHS), turns what the DHS reports"
  "into JSON device-status documents and PUTs each one to a configured HTTP"
  "endpoint. It serves health probes and Prometheus metrics, writes"
  "chain-monitoring spool files for a Checkmk agent, and logs to the journal and"
  "to rotated JSON files."
  ""
  "The package holds the service with its hardened systemd unit, the offline"
  "decoder korvane-decode for captured DHS datagrams, the bench tools"
  "korvane-dhs-sim and korvane-status-sink, and a Grafana dashboard with"
  "Prometheus alerting rules.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# cpack names the build machine's architecture unless told; a cross build (cmake/toolchains/)
# packs for the target's, which dpkg derives from the multiarch triplet.
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# adduser for the system user in postinst; shlibdeps adds the shared libraries.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/conffiles ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
    ${CMAKE_CURRENT_LIST_DIR}/debian/prerm ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
