# Writes qmserver@.service with the prefix the files are installed to. A /usr install
# (the Debian package) puts it where systemd looks, and makes /etc/quillmar for the
# servers' descriptions; any other prefix keeps the unit in share/quillmar, to be copied
# or linked into /etc/systemd/system by hand.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(unit_destination "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}/etc/quillmar")
else()
  set(unit_destination "${CMAKE_INSTALL_PREFIX}/share/quillmar")
endif()
set(QM_BINDIR "${CMAKE_INSTALL_PREFIX}/bin")
set(QM_DATADIR "${CMAKE_INSTALL_PREFIX}/share/quillmar")
set(QM_DOCDIR "${CMAKE_INSTALL_PREFIX}/share/doc/quillmar-server")
configure_file("${QM_UNIT_TEMPLATE}" "${QM_UNIT_WORK}/qmserver@.service" @ONLY)
file(INSTALL DESTINATION "${unit_destination}" TYPE FILE FILES "${QM_UNIT_WORK}/qmserver@.service")
