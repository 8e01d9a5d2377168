# The Debian package, built from the build tree by "cpack -G DEB" (scripts/package): the
# installed tree under /usr, binaries stripped, dependencies computed from the binaries by
# dpkg-shlibdeps.

# What Debian asks of every package besides the program: its copyright and its changelog.
set(debian_changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${debian_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
  COMMAND sh -c "gzip -9 -n -c \"$0\" > \"$1\"" ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
          ${debian_changelog}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(teskaro_debian_changelog ALL DEPENDS ${debian_changelog})
# Documentation goes where Debian looks for it: under the package's name, not the project's.
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/teskaro)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright ${debian_changelog}
  ${CMAKE_CURRENT_SOURCE_DIR}/README.md DESTINATION ${doc_dir})

# lintian's remarks that stay, each with its reason.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME teskaro)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME teskaro)
set(CPACK_PACKAGE_VENDOR "TESKARO developers")
set(CPACK_PACKAGE_CONTACT "TESKARO developers <dev@teskaro.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/package)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write new firmware into CD-ROM-class optical drives")
# The long description as dpkg shows it: lines of at most 79 characters, an empty line between
# paragraphs.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "TESKARO writes new firmware into CD-ROM-class optical drives, through the"
  "kernel's SCSI generic driver. A firmware image names the drive model it is"
  "made for and the revision it installs; an image for another model is refused"
  "before anything is sent to the drive."
  ""
  "The package holds the window (teskaro), with an automatic mode for unattended"
  "updates, and the same job from a terminal (teskaro-cli: list the drives, look"
  "at an image, write it), on the same core and sending the same commands. Both"
  "hold a systemd-logind inhibitor lock while firmware is written."
  "Built-in simulated drives let anyone try the whole job with no hardware.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The flash history loads SQLite when it is first opened, and teskaro-cli sd-bus when it first
# asks logind for something, where dpkg-shlibdeps can't see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsqlite3-0, libsystemd0")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Qt loads its platform plugins at run time, where dpkg-shlibdeps can't see them: the X11 one
# comes with libqt6gui6; the Wayland one, which hands the desktop the window's desktop file name,
# is its own package. The window is laid out for the DejaVu fonts (Sans Condensed, Sans Mono).
if(TESKARO_BUILD_GUI)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, fonts-dejavu-core, fonts-dejavu-extra")
endif()

include(CPack)
