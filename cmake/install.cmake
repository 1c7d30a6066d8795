# Installing Dirkeep like any desktop program: the program, its launcher,
# the menu entry with its icons and the AppStream metainfo; and the Debian
# package that scripts/package.sh makes from the same install tree.
include(GNUInstallDirs)

set(DIRKEEP_APP_ID local.dirkeep.Dirkeep)
set(DIRKEEP_PROGRAM_DIR ${CMAKE_INSTALL_LIBEXECDIR}/dirkeep)

# The program itself sits outside the binary folder: only the launcher
# starts it, in the data folder where it keeps its files.
install(TARGETS Dirkeep RUNTIME DESTINATION ${DIRKEEP_PROGRAM_DIR})

# The launcher finds the program by the relative path between the two
# folders, so it needs no prefix and works in a DESTDIR tree as well.
file(RELATIVE_PATH DIRKEEP_LAUNCHER_TO_PROGRAM
  /root/${CMAKE_INSTALL_BINDIR} /root/${DIRKEEP_PROGRAM_DIR}/Dirkeep)
configure_file(${CMAKE_CURRENT_LIST_DIR}/../packaging/dirkeep.in
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/dirkeep @ONLY)
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/packaging/dirkeep
  DESTINATION ${CMAKE_INSTALL_BINDIR})

set(_packaging ${CMAKE_CURRENT_LIST_DIR}/../packaging)
install(FILES ${_packaging}/${DIRKEEP_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The release it names is this build's version.
configure_file(${_packaging}/${DIRKEEP_APP_ID}.metainfo.xml.in
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/${DIRKEEP_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/${DIRKEEP_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${_packaging}/icons/hicolor
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# The install test needs the program built and knows where to install from.
if(TARGET tst_install)
  add_dependencies(tst_install Dirkeep)
  target_compile_definitions(tst_install PRIVATE
    DIRKEEP_CMAKE_COMMAND="${CMAKE_COMMAND}"
    DIRKEEP_BUILD_DIR="${CMAKE_BINARY_DIR}"
    DIRKEEP_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    DIRKEEP_INSTALL_BINDIR="${CMAKE_INSTALL_BINDIR}"
    DIRKEEP_INSTALL_PROGRAM_DIR="${DIRKEEP_PROGRAM_DIR}"
    DIRKEEP_INSTALL_DATADIR="${CMAKE_INSTALL_DATADIR}"
    DIRKEEP_APP_ID="${DIRKEEP_APP_ID}"
    DIRKEEP_VERSION_TEXT="${DIRKEEP_VERSION}")
endif()

# Debian package (cpack -G DEB, see scripts/package.sh). The shared
# libraries' packages come from dpkg-shlibdeps; what the program loads
# without linking it is named here: Qt's Japanese catalogues, a Japanese
# font, the SVG image plugin for the icon theme's pictures.
set(CPACK_PACKAGE_NAME dirkeep)
set(CPACK_PACKAGE_VENDOR "Dirkeep developers")
set(CPACK_PACKAGE_CONTACT "Dirkeep developers <dev@dirkeep.local>")
set(CPACK_PACKAGE_VERSION ${DIRKEEP_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "folder browser and folder-size analyser (Japanese UI)")
set(CPACK_PACKAGE_DESCRIPTION
  "Dirkeep shows the folder tree of a drive next to a list of the selected\n"
  "folder's sub-folders and files with time, kind and size, or the links\n"
  "found on the drive. On request it measures every folder's bytes on a\n"
  "worker thread and keeps the result per drive in a cache file.\n"
  "The user interface is Japanese.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY dirkeep)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qttranslations5-l10n, libqt5svg5, fonts-ipafont-gothic | fonts-noto-cjk | fonts-vlgothic | fonts-takao-gothic")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "adwaita-icon-theme | breeze-icon-theme, hicolor-icon-theme, shared-mime-info, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
