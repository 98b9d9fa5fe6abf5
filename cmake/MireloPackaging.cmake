# A Debian package of what the install rules install: `cpack -G DEB` in a
# build directory. The library dependencies are read off the binaries by
# dpkg-shlibdeps, so they follow whatever the programs link.
set(MIRELO_PACKAGE_MAINTAINER "Mirelo maintainers <maintainers@users.noreply.c-seed-0e5f01ae.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mirelo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fetch web pages and collect their titles, keywords and descriptions")
set(CPACK_PACKAGE_DESCRIPTION [=[
Mirelo is a small tool for web-site administrators and SEO work. Given a
list of web addresses, it fetches every page and writes its title, meta
keywords and meta description to a result file, so that pages that are
wrong, empty or unreachable stand out. The host names of the sites
configured on the local web server (nginx, Apache httpd, IIS) can be put
in front of the list.

The package holds the window, mirelo, and mirelo-batch, which runs the
same batch from the command line, and systemd user units that run it on a
list every day and send an alert, by webhook or mail, when a site is newly
down, hijacked or redirected, or has recovered.]=])
set(CPACK_PACKAGE_CONTACT ${MIRELO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MIRELO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl's symbols date from 7.18; the options Mirelo sets (protocols by
# name) need 7.85.
# The history is kept through Qt's SQLite driver, a plugin the programs do
# not link.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85), libqt6sql6-sqlite")
# The window's texts are Chinese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk, qt6-translations-l10n")
# Alerts by mail go through the sendmail of a mail transfer agent.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "default-mta | mail-transport-agent")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

include(CPack)
