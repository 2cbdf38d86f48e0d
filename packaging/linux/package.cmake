# Debian packages (`make deb`, i.e. cpack in the build folder):
#   glimmet          the binary and the user service; all a headless machine needs
#   glimmet-desktop  the window module (GTK, WebKitGTK, Ayatana AppIndicator),
#                    the menu entry and the icon
# The window module is loaded with dlopen, so the binary's own dependencies never
# name a desktop library; dpkg-shlibdeps computes each package's Depends from the
# files it holds. Included at the end of the top-level CMakeLists, after every
# install() rule has named its component.

# The user unit. Its ExecStart names the binary by absolute path, so it is
# written at install time, when the prefix is known: /usr inside the package,
# CMAKE_INSTALL_PREFIX for `make install`.
install(CODE "
  string(MD5 tag \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(GLIMMET_BINDIR \"\${CMAKE_INSTALL_PREFIX}/bin\")
  set(unit \"${CMAKE_CURRENT_BINARY_DIR}/user-unit-\${tag}/glimmet.service\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/glimmet.service.in\" \"\${unit}\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\" TYPE FILE FILES \"\${unit}\")
" COMPONENT glimmet)

# cpack installs what is built; it must not build the tests and benchmarks
# first (`make deb` builds the glimmet target, which brings the window module).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glimmet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Glimmet developers <glimmet@localhost>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/deb)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL glimmet desktop)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_GLIMMET_PACKAGE_NAME glimmet)
set(CPACK_DEBIAN_GLIMMET_DESCRIPTION
  "local camera server for AI agents
Glimmet owns this computer's cameras (USB webcams with software autofocus,
IP cameras, phones paired by QR code, the screen) and hands single JPEG
frames to AI agents over a local HTTP API, a command line and MCP.
This package runs headless (glimmet --headless, or the user service
glimmet.service); glimmet-desktop adds the window and the tray icon.")
# gst-launch-1.0 with rtspsrc, decodebin, videoconvert, jpegenc and multifilesink
# reads RTSP cameras; the same plugins serve screen capture and WebM recordings.
# GStreamer itself (libgstreamer1.0-0) and GLib with GIO (libglib2.0-0), both
# loaded with dlopen for the screen, come with gstreamer1.0-tools.
set(CPACK_DEBIAN_GLIMMET_PACKAGE_DEPENDS "gstreamer1.0-tools, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
# More RTSP codecs (libav, ugly: also x264enc for MP4 recordings), the window,
# and Xlib for screenshots of an X display (loaded with dlopen; Xext for
# shared-memory grabs).
set(CPACK_DEBIAN_GLIMMET_PACKAGE_RECOMMENDS
  "gstreamer1.0-libav, gstreamer1.0-plugins-ugly, glimmet-desktop, libx11-6, libxext6")
# The desktop portal's screen stream (PipeWire) and H.264 through openh264enc.
set(CPACK_DEBIAN_GLIMMET_PACKAGE_SUGGESTS "gstreamer1.0-pipewire, gstreamer1.0-plugins-bad")

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME glimmet-desktop)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION video)
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION
  "window and tray icon for Glimmet
The desktop part of Glimmet: its window (GTK 3 and WebKitGTK), the tray
icon (Ayatana AppIndicator), the menu entry and the icon.")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "glimmet (= ${PROJECT_VERSION})")

include(CPack)
