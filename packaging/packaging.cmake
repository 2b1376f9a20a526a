# What `cmake --install` places and how CPack makes a Debian package of it.
include(GNUInstallDirs)

install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/karvel-net-start DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/karvel-net.desktop ${CMAKE_CURRENT_LIST_DIR}/karvelc.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/app/icons/about-picture.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps RENAME karvel-net.png)
install(FILES ${PROJECT_SOURCE_DIR}/app/icons/about.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps RENAME karvelc.png)
# The program carries the clip in its resources; the file is installed for reference.
install(FILES ${PROJECT_SOURCE_DIR}/line/eth_v.gif DESTINATION ${CMAKE_INSTALL_DATADIR}/karvel RENAME Eth_v.gif)
# The pages for installers, administrators and operators, with the pictures and examples
# they link to (the CI checks that every link of the installed pages leads to a file).
# The developers' pages (architecture, development, evidence) stay in the source tree.
install(FILES ${PROJECT_SOURCE_DIR}/docs/accounting-interface.md ${PROJECT_SOURCE_DIR}/docs/installer.md
  ${PROJECT_SOURCE_DIR}/docs/operations.md ${PROJECT_SOURCE_DIR}/docs/operator.md
  ${PROJECT_SOURCE_DIR}/docs/plant-network.md ${PROJECT_SOURCE_DIR}/docs/simulator.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/screenshots ${PROJECT_SOURCE_DIR}/docs/examples
  DESTINATION ${CMAKE_INSTALL_DOCDIR} USE_SOURCE_PERMISSIONS)

# Registration of the test accounting server with every user's session bus: the bus starts
# it when the supervision program asks for "KarvelC.DataControlServ".
# The program's path is the one it is installed at, known only when installing.
install(CODE [[
  set(service "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/dbus-1/services/KarvelC.DataControlServ.service")
  message(STATUS "Installing: ${service}")
  file(WRITE "${service}"
    "[D-BUS Service]\nName=KarvelC.DataControlServ\nExec=${CMAKE_INSTALL_PREFIX}/bin/KarvelC -Embedding\n")
]])

# The accounting collector's system service, with the path the program is installed at.
install(CODE "set(collector_unit_in \"${CMAKE_CURRENT_LIST_DIR}/karvel-collector.service.in\")")
install(CODE [[
  set(unit "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system/karvel-collector.service")
  message(STATUS "Installing: ${unit}")
  file(READ "${collector_unit_in}" text)
  string(REPLACE "@BINDIR@" "${CMAKE_INSTALL_PREFIX}/bin" text "${text}")
  file(WRITE "${unit}" "${text}")
]])

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME karvel)
set(CPACK_PACKAGE_VENDOR "Vistam")
set(CPACK_PACKAGE_CONTACT "Vistam <support@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Supervision and accounting of portion weighers on RS-485 lines")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "dbus, dbus-user-session, fluid-soundfont-gm, libqt6sql6-sqlite")
# karvel-collector on a PostgreSQL database needs Qt's driver for it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, libqt6sql6-psql")
include(CPack)
