# What an administrator copies, laid out by `cmake --install` and packed by
# CPack (tools/package.sh makes both packages): for Windows a ready console
# directory, for Linux the stubs and the tool with the kit in lib/quorva.
# The stubs' debug information stays out of both, in the component "debug"
# (`cmake --install build/<preset> --component debug --prefix DIR`).
set(_kit_files ${CMAKE_BINARY_DIR}/kit/QUORVA.DOS ${CMAKE_BINARY_DIR}/kit/QUORVA.WIN
               ${CMAKE_BINARY_DIR}/kit/QUORVA.LOG ${CMAKE_BINARY_DIR}/kit/QUORVA.MET)
# The other system's stubs, for a site whose programs run on both: from
# QUORVA_OTHER_KIT when it has been built by the time the package is made,
# into the folder that install and setup look in (console/admin/install.h).
if(WIN32)
  set(_other_folder LINUX)
else()
  set(_other_folder WINDOWS)
endif()
set(_other_stubs ${QUORVA_OTHER_KIT}/QUORVA.DOS ${QUORVA_OTHER_KIT}/QUORVA.WIN)
if(WIN32)
  install(TARGETS vexdesk quorva-admin RUNTIME DESTINATION . COMPONENT runtime)
  install(FILES ${_kit_files} DESTINATION . COMPONENT runtime)
  install(FILES ${_other_stubs} DESTINATION ${_other_folder} COMPONENT runtime OPTIONAL)
  # DOS-style name, CR LF line ends: Notepad shows it.
  set(_license_txt ${CMAKE_BINARY_DIR}/LICENSE.TXT)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE _license)
  string(REPLACE "\n" "\r\n" _license "${_license}")
  file(WRITE ${_license_txt} "${_license}")
  install(FILES ${_license_txt} DESTINATION . COMPONENT runtime)
else()
  include(GNUInstallDirs)
  install(TARGETS quorva quorva-dos2 quorva-admin RUNTIME DESTINATION bin
          COMPONENT runtime)
  # The kit's stubs are executables for this machine: architecture-dependent.
  install(PROGRAMS ${CMAKE_BINARY_DIR}/kit/QUORVA.DOS ${CMAKE_BINARY_DIR}/kit/QUORVA.WIN
          DESTINATION lib/quorva COMPONENT runtime)
  install(FILES ${CMAKE_BINARY_DIR}/kit/QUORVA.LOG ${CMAKE_BINARY_DIR}/kit/QUORVA.MET
          DESTINATION lib/quorva COMPONENT runtime)
  # The guard program, without its set-group-ID bit: the guard stays off
  # until the site gives it a group of its own.
  install(TARGETS quorva-guard RUNTIME DESTINATION lib/quorva COMPONENT runtime)
  # Windows programs: data to this machine, never run here.
  install(FILES ${_other_stubs} DESTINATION lib/quorva/${_other_folder}
          COMPONENT runtime OPTIONAL)

  # The manual pages from the programs' --help, and the changelog, as
  # Debian wants them (cmake/package-docs.sh).
  set(_pkg ${PROJECT_SOURCE_DIR}/cmake/packaging)
  set(_docs ${CMAKE_BINARY_DIR}/package-docs)
  set(_pages ${_docs}/quorva.1.gz ${_docs}/quorva-dos2.1.gz ${_docs}/quorva-admin.1.gz)
  add_custom_command(
    OUTPUT ${_pages} ${_docs}/changelog.gz
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/package-docs.sh ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
            ${_pkg}/changelog ${_docs}
    DEPENDS quorva quorva-dos2 quorva-admin ${_pkg}/changelog
            ${PROJECT_SOURCE_DIR}/cmake/package-docs.sh
    COMMENT "Manual pages from --help"
    VERBATIM)
  add_custom_target(quorva_package_docs ALL DEPENDS ${_pages} ${_docs}/changelog.gz)
  install(FILES ${_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  install(FILES ${_docs}/changelog.gz ${_pkg}/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
  # Where Debian's bash-completion loads it on the first Tab after the name.
  install(FILES ${_pkg}/quorva-admin.bash DESTINATION share/bash-completion/completions
          RENAME quorva-admin COMPONENT runtime)
  install(FILES ${_pkg}/lintian-overrides DESTINATION share/lintian/overrides
          RENAME quorva COMPONENT runtime)

  # The machine's drive letters, commented: a configuration file of the
  # package (dpkg keeps the administrator's changes on an upgrade).
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/packaging/drives
          DESTINATION /etc/quorva COMPONENT runtime)
  file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "/etc/quorva/drives\n")
endif()
if(QUORVA_STUB_DEBUG_FILES)
  install(FILES ${QUORVA_STUB_DEBUG_FILES} DESTINATION debug COMPONENT debug
          EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME quorva)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QUORVA")
set(CPACK_PACKAGE_CONTACT "QUORVA maintainers <maintainers@quorva.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Concurrent-use metering for programs on a shared network drive")
set(CPACK_STRIP_FILES TRUE)
# Whatever the packager's umask: directories as Debian wants them.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_COMPONENTS_ALL runtime)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # Unpacked into the console directory, it is the console directory.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGE_FILE_NAME quorva-${CPACK_PACKAGE_VERSION}-windows)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)
  # The stubs are static; the tool links the HTTP library of its status
  # page and the C++ runtime, which dpkg-shlibdeps names.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The status pages' charts are drawn by Debian's chart library, which
  # serve reads from where that package installs it.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libjs-chart.js")
  # One string: a list here would reach the control file with semicolons.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "The launch stubs quorva and quorva-dos2 meter programs on NFS or SMB\n\
shares; quorva-admin administers metering from a shell, on the same files\n\
as the Windows console VEXDESK. The kit that installation copies lies in\n\
/usr/lib/quorva, with the Windows stubs for a site's Windows programs in\n\
/usr/lib/quorva/WINDOWS.")
endif()
include(CPack)
