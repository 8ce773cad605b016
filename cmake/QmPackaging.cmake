# Install rules and packages (CPack): a Debian package on Linux, a ZIP archive from the Windows build.
# The folders are those of cmake/QmInstallDirs.cmake. `make package` builds both; tests/package/
# installs each and runs the tool from the installation.

# qm_install_library(TARGET DIR): the library file alone into DIR (no import library).
function(qm_install_library target dir)
  if(WIN32)
    install(TARGETS ${target} RUNTIME DESTINATION ${dir} ARCHIVE DESTINATION lib EXCLUDE_FROM_ALL)
  else()
    install(TARGETS ${target} LIBRARY DESTINATION ${dir}
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endfunction()

# The interface module, in a folder of its own and with no run path: the host process brings the
# host library.
qm_install_library(hAcqQuelmar ${QM_INSTALL_INTERFACEDIR})

# The camera SDKs, each in its own folder for "SdkPath": the simulated one, and the GenICam one where
# it is built (QM_INSTALL_SDKS).
foreach(sdk IN LISTS QM_INSTALL_SDKS)
  string(REPLACE ":" ";" sdk ${sdk})
  list(GET sdk 0 target)
  list(GET sdk 1 folder)
  if(TARGET ${target})
    qm_install_library(${target} ${QM_INSTALL_SDKDIR}/${folder})
  endif()
endforeach()

# The tool and the host stand-in it runs on, in the tool's private folder (Linux: found through a
# run path relative to the tool; Windows: the DLL beside the program).
qm_install_library(qmhost ${QM_INSTALL_HOSTDIR})
if(NOT WIN32)
  set_target_properties(qmgrab PROPERTIES INSTALL_RPATH "$ORIGIN/${QM_HOST_DIR_FROM_TOOL}")
endif()
install(TARGETS qmgrab RUNTIME DESTINATION ${QM_INSTALL_TOOLDIR})

# The documentation, in the folders the links between its pages assume.
install(FILES README.md DESTINATION ${QM_INSTALL_DOCDIR})
install(FILES tools/README.md DESTINATION ${QM_INSTALL_DOCDIR}/tools)
install(FILES cameras/simulator/README.md DESTINATION ${QM_INSTALL_DOCDIR}/simcam)
install(FILES docs/parameters.md docs/security-review.md DESTINATION ${QM_INSTALL_DOCDIR}/docs)

# The registry settings. Linux: the registry file /etc/quelmar/registry.reg naming the installed
# simulated SDK, written at install time because it holds the prefix (the package's is /usr).
# Windows: a .reg file for each language, naming the simulated SDK of the archive unpacked into
# QM_WINDOWS_PREFIX, and the installation guide.
set(QM_REGISTRY_TEMPLATE ${PROJECT_SOURCE_DIR}/packaging/registry.reg.in)
if(WIN32)
  string(REPLACE "/" "\\" qm_sdk "${QM_WINDOWS_PREFIX}\\${QM_INSTALL_SDKDIR}\\simcam")
  string(REPLACE "\\" "\\\\" QM_REG_SDK_PATH "${qm_sdk}")
  foreach(language English:english Chinese:chinese-simplified TradChinese:chinese-traditional)
    string(REPLACE ":" ";" language ${language})
    list(GET language 0 QM_REG_LANGUAGE)
    list(GET language 1 suffix)
    configure_file(${QM_REGISTRY_TEMPLATE} ${PROJECT_BINARY_DIR}/packaging/quelmar-${suffix}.reg
                   @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${PROJECT_BINARY_DIR}/packaging/quelmar-${suffix}.reg DESTINATION ${QM_INSTALL_REGISTRYDIR})
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-Windows.txt.in ${PROJECT_BINARY_DIR}/packaging/README-Windows.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/README-Windows.txt DESTINATION ${QM_INSTALL_FOLDER})
else()
  install(CODE "
    # The system configuration folder of the prefix, as GNUInstallDirs chooses it.
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(qm_etc /etc)
    else()
      set(qm_etc \"\${CMAKE_INSTALL_PREFIX}/etc\")
    endif()
    set(QM_REG_SDK_PATH \"\${CMAKE_INSTALL_PREFIX}/${QM_INSTALL_SDKDIR}/simcam\")
    set(QM_REG_LANGUAGE English)
    set(PROJECT_VERSION ${PROJECT_VERSION})
    configure_file(\"${QM_REGISTRY_TEMPLATE}\" \"${PROJECT_BINARY_DIR}/packaging/registry.reg\" @ONLY)
    file(INSTALL \"${PROJECT_BINARY_DIR}/packaging/registry.reg\" DESTINATION \"\${qm_etc}/quelmar\"
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  ")
endif()

# ---- Packages -----------------------------------------------------------------------------------
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "hAcqQuelmar")
set(CPACK_PACKAGE_CONTACT "hAcqQuelmar maintainers <maintainers@users.noreply.c-seed-2bdf3995.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "image-acquisition interface for Quelmar industrial cameras")
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # The archive holds the one folder of the installation; its file name carries the version.
  set(CPACK_PACKAGE_NAME hAcqQuelmar)
  set(CPACK_PACKAGE_FILE_NAME hAcqQuelmar-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME ${QM_PACKAGE_NAME})
  # Installed into the package with DESTDIR and the prefix /usr, so that the registry file names the
  # SDK's folder under /usr and goes to /etc.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX /usr)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "image-acquisition interface for Quelmar industrial cameras
The interface module hAcqQuelmar.so through which the host image-processing
library drives Quelmar cameras, with the simulated camera SDK (a camera
library that needs no camera), the command-line tool qmgrab and a host
stand-in library for the tool. The registry file /etc/quelmar/registry.reg
names the camera SDK folder: the simulated one, or the maker's SDK.")
  # Depends from the libraries the installed files link (dpkg-shlibdeps).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The registry file is the administrator's: an upgrade keeps the changes made to it.
  file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles "/etc/quelmar/registry.reg\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/conffiles)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
