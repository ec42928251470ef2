# The Debian package: cpack -G DEB in the build folder (scripts/package) makes
# package/tiravel_<version>_<arch>.deb from the install rules above. The dependencies
# come from the programs' shared libraries, plus Qt's own German texts.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tiravel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Ardune)
set(CPACK_PACKAGE_CONTACT ${TIRAVEL_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read the stored records out of a data logger")
set(CPACK_PACKAGE_DESCRIPTION
    "Tiravel reads the records a data logger has stored out over a serial line
(19200 baud, 8N1), shows them in its window and appends them to an output
file, raw or as readable text lines. It can make the logger erase its memory
once the records are saved.
Started with the argument x it runs unattended: a systemd user timer (daily,
catching up a run missed while the machine was off) or cron starts it, and
its exit status and run log say how the run went. The package also holds
tiravel-decode, which turns a captured read-out into the same output, and
tiravel-devsim, a simulated logger on a pseudo-terminal.
The interface is in German.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
# Stripped as dh_strip does it: also without the .comment and .note sections.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/StripPrograms.cmake)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE architecture
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${architecture})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Where cpack puts it (its default name); the package tests take it from there.
set(TIRAVEL_PACKAGE_FILE ${CPACK_PACKAGE_DIRECTORY}/tiravel_${PROJECT_VERSION}_${architecture}.deb
    CACHE INTERNAL "The Debian package cpack makes")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-translations-l10n)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Folders in the package are rwxr-xr-x whatever the umask of the one who builds it.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
