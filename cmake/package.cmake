# A Debian package of what `cmake --install` puts in place: `cpack -G DEB` in the
# build folder makes quavelx_VERSION_ARCH.deb. Configure with
# -DCMAKE_INSTALL_PREFIX=/usr for a package that installs beside the system's own
# programs (the menu entry and the help page's path record the prefix).
#
# The dependencies are read off the programs themselves (dpkg-shlibdeps, from
# dpkg-dev): every shared library they load, at the version the build saw.
set(CPACK_PACKAGE_NAME quavelx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QuavelX")
set(CPACK_PACKAGE_CONTACT "${QX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keyboard-to-keyboard soft-modem for the Quavel mode")
# Debian shows the description as it is: lines of at most 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "QuavelX sends typed text over a transceiver's audio path in the Quavel
mode, each character one pulse of two tones out of eleven, and decodes
what it hears with automatic frequency control, a waterfall, a timing
scope and a tone spectrum. It identifies in Morse and keys the
transmitter through a serial port's DTR and RTS lines or the rig's CAT
port. quavel-wav runs the same transmitter and receiver over WAV files.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Help opens the page in the desktop's viewer; the window's captions are sized for a
# narrow face (DejaVu Sans Condensed where the classic ones are missing); rigctld
# for a rig shared with other programs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-dejavu-extra")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libhamlib-utils")
# The programs are stripped in the package; their debugging information stays in
# the build folder's copies.
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
