# What `cmake --install` puts beside the executable so that the desktop knows the program: its
# menu entry, its icon in the icon theme (the SVG and PNGs rendered from it here, at build time),
# its AppStream metadata, its manual page and the acknowledgements; and the Debian package made
# of all that (cpack -G DEB, see scripts/package).

include(GNUInstallDirs)
# Installing (and packaging) takes what is built and builds nothing first: scripts/package builds
# the program before it packages it, and the package test packages a tree built already, where
# looking through every target again would take minutes on a busy machine.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(TROVEL_APP_ID "com.quellar.TrovelNubi")
# The screenshots the metadata names are resources/screenshots/*.png, copied from what the tests
# take (app/dtst_treeactions' tree-actions-panel.png, app/tst_settingswindow's
# settings-general-light.png) and published at this address.
set(TROVEL_SCREENSHOTS_URL "${TROVEL_SITE_URL}/trovel-nubi/screenshots" CACHE STRING
  "Where the screenshots of resources/screenshots are published (the AppStream metadata names them)")

set(desktop_dir "${PROJECT_SOURCE_DIR}/resources/desktop")
set(desktop_out "${PROJECT_BINARY_DIR}/desktop")

# The icon: the tray's picture, as scalable SVG and as PNGs of the sizes menus and docks ask for.
find_program(TROVEL_RSVG_CONVERT rsvg-convert)
if(NOT TROVEL_RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert renders the program's icon: install librsvg2-bin (scripts/setup does).")
endif()
set(icon_svg "${PROJECT_SOURCE_DIR}/resources/trovel.svg")
set(icon_pngs "")
foreach(size 16 22 24 32 48 64 128 256)
  set(png "${desktop_out}/icons/${size}x${size}/trovel-nubi.png")
  add_custom_command(OUTPUT "${png}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${desktop_out}/icons/${size}x${size}"
    COMMAND ${TROVEL_RSVG_CONVERT} --width=${size} --height=${size} --keep-aspect-ratio
      --output "${png}" "${icon_svg}"
    DEPENDS "${icon_svg}"
    COMMENT "Rendering the ${size} px icon"
    VERBATIM)
  list(APPEND icon_pngs "${png}")
  install(FILES "${png}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()

# The manual page, compressed as Debian's policy wants it (gzip -n: no name or time inside, so
# the same page gives the same file).
configure_file("${desktop_dir}/trovel-nubi.1" "${desktop_out}/trovel-nubi.1" @ONLY)
add_custom_command(OUTPUT "${desktop_out}/trovel-nubi.1.gz"
  COMMAND gzip -9 -n -f -k "${desktop_out}/trovel-nubi.1"
  DEPENDS "${desktop_out}/trovel-nubi.1"
  VERBATIM)
# The change log of the package, likewise.
add_custom_command(OUTPUT "${desktop_out}/changelog.gz"
  COMMAND gzip -9 -n -c "${desktop_dir}/changelog" > "${desktop_out}/changelog.gz"
  DEPENDS "${desktop_dir}/changelog"
  VERBATIM)
add_custom_target(trovel_desktop_files ALL
  DEPENDS ${icon_pngs} "${desktop_out}/trovel-nubi.1.gz" "${desktop_out}/changelog.gz")

configure_file("${desktop_dir}/${TROVEL_APP_ID}.metainfo.xml.in" "${desktop_out}/${TROVEL_APP_ID}.metainfo.xml" @ONLY)

install(FILES "${desktop_dir}/trovel-nubi.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${icon_svg}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
  RENAME trovel-nubi.svg)
install(FILES "${desktop_out}/${TROVEL_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${desktop_out}/trovel-nubi.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${PROJECT_BINARY_DIR}/src/app/documents/ACKNOWLEDGEMENTS-Nubi.md"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/trovel-nubi" RENAME ACKNOWLEDGEMENTS.md)
install(FILES "${desktop_dir}/copyright" "${desktop_out}/changelog.gz" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/trovel-nubi")

# The Debian package. Its libraries come from the executable (dpkg-shlibdeps); the services the
# program talks to are named here: the accessibility bus always, the rest for some features only.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trovel-nubi)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Quellar")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tree of your folders beside the Open and Save dialogs")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TROVEL_SITE_URL}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quellar <trovel-nubi@quellar.com>")
# The accessibility bus shows the other applications' dialogs; Qt draws through its X11 platform
# plugin, which is packaged apart from its libraries.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "at-spi2-core, qt6-qpa-plugins")
# gio opens folders in the file manager, unmounts shares and names the file manager; UDisks2
# ejects drives; the Adwaita icons and the emoji font draw the tree's symbols and emoji icons.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libglib2.0-bin, udisks2, adwaita-icon-theme, fonts-noto-color-emoji")
# CPack puts the summary first and indents the lines (an empty one becomes " .").
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Trovel Nubi lives in the system tray and puts a tree of your folders beside
the Open and Save dialogs of other applications. When a dialog opens, a
narrow panel attaches to its side, follows it and reveals the folder the
dialog shows; a click on a folder in the tree takes the dialog there.

The tree gathers Favorites, the home folder, mounted drives, network shares
and cloud folders, with colour tags and text tags. It works with the file
dialogs of GTK, Qt and KDE applications and of the desktop portal, on X11.")
include(CPack)
