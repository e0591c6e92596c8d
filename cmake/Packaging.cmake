# What an administrator copies, laid out by `cmake --install` and packed by
# CPack (tools/package.sh makes both packages): for Windows a ready console
# directory, for Linux the stubs and the tool with the kit in share/quorva.
# The stubs' debug information stays out of both, in the component "debug"
# (`cmake --install build/<preset> --component debug --prefix DIR`).
set(_kit_files ${CMAKE_BINARY_DIR}/kit/QUORVA.DOS ${CMAKE_BINARY_DIR}/kit/QUORVA.WIN
               ${CMAKE_BINARY_DIR}/kit/QUORVA.LOG ${CMAKE_BINARY_DIR}/kit/QUORVA.MET)
if(WIN32)
  install(TARGETS vexdesk quorva-admin RUNTIME DESTINATION . COMPONENT runtime)
  install(FILES ${_kit_files} DESTINATION . COMPONENT runtime)
else()
  install(TARGETS quorva quorva-dos2 quorva-admin RUNTIME DESTINATION bin
          COMPONENT runtime)
  install(FILES ${_kit_files} DESTINATION share/quorva COMPONENT runtime)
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
set(CPACK_PACKAGE_VERSION 2.0.15)
set(CPACK_PACKAGE_VENDOR "QUORVA")
set(CPACK_PACKAGE_CONTACT "QUORVA maintainers <maintainers@quorva.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Concurrent-use metering for programs on a shared network drive")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_COMPONENTS_ALL runtime)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME quorva-${CPACK_PACKAGE_VERSION}-windows)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)
  # The stubs are static; the tool links the HTTP library of its status
  # page and the C++ runtime, which dpkg-shlibdeps names.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # One string: a list here would reach the control file with semicolons.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "The launch stubs quorva and quorva-dos2 meter programs on NFS or SMB\n\
shares; quorva-admin administers metering from a shell, on the same files\n\
as the Windows console VEXDESK. The kit that installation copies lies in\n\
/usr/share/quorva.")
endif()
include(CPack)
