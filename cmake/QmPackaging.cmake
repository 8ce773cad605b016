# Install rules and packages (CPack): Debian packages on Linux, a ZIP archive from the Windows build.
# The folders are those of cmake/QmInstallDirs.cmake. `make package` builds both; tests/package/
# installs each and runs the tool from the installation.
#
# Two components: `main` (the module, the simulated SDK, the tool, the documentation) and `genicam`
# (the GenICam SDK over Aravis). On Linux each is a package of its own, hacqquelmar and
# hacqquelmar-genicam, so that only the second depends on Aravis and GLib; the Windows archive holds
# both (the Windows build has no GenICam SDK).
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME main)

# Sections a shipped ELF file does not need (the compilers' version notes), removed once installed:
# qm_install_trim(FILE...) with paths below the prefix.
function(qm_install_trim)
  if(WIN32 OR NOT CMAKE_OBJCOPY)
    return()
  endif()
  foreach(file IN LISTS ARGN)
    install(CODE "
      set(qm_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\")
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                              \"\${qm_file}\" RESULT_VARIABLE qm_rc)
      if(NOT qm_rc EQUAL 0)
        message(FATAL_ERROR \"objcopy failed on \${qm_file}\")
      endif()
    " COMPONENT ${QM_TRIM_COMPONENT})
  endforeach()
endfunction()

# qm_install_library(TARGET DIR [COMPONENT]): the library file alone into DIR (no import library).
function(qm_install_library target dir)
  set(component main)
  if(ARGC GREATER 2)
    set(component ${ARGV2})
  endif()
  if(WIN32)
    install(TARGETS ${target} RUNTIME DESTINATION ${dir} COMPONENT ${component}
            ARCHIVE DESTINATION lib COMPONENT ${component} EXCLUDE_FROM_ALL)
  else()
    install(TARGETS ${target} LIBRARY DESTINATION ${dir} COMPONENT ${component}
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    get_target_property(name ${target} OUTPUT_NAME)
    get_target_property(prefix ${target} PREFIX)
    get_target_property(suffix ${target} SUFFIX)
    if(NOT name)
      set(name ${target})
    endif()
    if(prefix STREQUAL "prefix-NOTFOUND")
      set(prefix ${CMAKE_SHARED_LIBRARY_PREFIX})
    endif()
    if(NOT suffix)
      set(suffix ${CMAKE_SHARED_LIBRARY_SUFFIX})
    endif()
    set(QM_TRIM_COMPONENT ${component})
    qm_install_trim(${dir}/${prefix}${name}${suffix})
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
    set(component main)
    if(folder STREQUAL "genicam")
      set(component genicam)
    endif()
    qm_install_library(${target} ${QM_INSTALL_SDKDIR}/${folder} ${component})
  endif()
endforeach()

# The tool and the host stand-in it runs on, in the tool's private folder (Linux: found through a
# run path relative to the tool; Windows: the DLL beside the program).
qm_install_library(qmhost ${QM_INSTALL_HOSTDIR})
if(NOT WIN32)
  set_target_properties(qmgrab PROPERTIES INSTALL_RPATH "$ORIGIN/${QM_HOST_DIR_FROM_TOOL}")
endif()
install(TARGETS qmgrab RUNTIME DESTINATION ${QM_INSTALL_TOOLDIR})
set(QM_TRIM_COMPONENT main)
qm_install_trim(${QM_INSTALL_TOOLDIR}/qmgrab)

# The documentation, in the folders the links between its pages assume, with the files they link
# to (the example program, the screenshot). The licence is the copyright file's first paragraph.
install(FILES README.md DESTINATION ${QM_INSTALL_DOCDIR})
install(FILES tools/README.md DESTINATION ${QM_INSTALL_DOCDIR}/tools)
install(FILES cameras/simulator/README.md DESTINATION ${QM_INSTALL_DOCDIR}/cameras/simulator)
install(FILES docs/parameters.md docs/security-review.md docs/viewer.png DESTINATION ${QM_INSTALL_DOCDIR}/docs)
install(FILES examples/first_grab.cpp examples/CMakeLists.txt DESTINATION ${QM_INSTALL_DOCDIR}/examples)
install(FILES host/host_app.h DESTINATION ${QM_INSTALL_DOCDIR}/host)

# The Debian records of each package's documentation folder: the copyright file (machine-readable),
# the changelog, compressed as Debian keeps it; and the tool's manual page, made from its --help.
if(WIN32)
  install(FILES LICENSE packaging/copyright DESTINATION ${QM_INSTALL_DOCDIR})
else()
  find_program(QM_GZIP gzip REQUIRED)
  configure_file(packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
  execute_process(COMMAND ${QM_GZIP} -9nc ${PROJECT_BINARY_DIR}/packaging/changelog
                  OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
  foreach(component main genicam)
    set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QM_PACKAGE_NAME})
    if(component STREQUAL "genicam")
      set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QM_PACKAGE_NAME}-genicam)
    endif()
    install(FILES packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${docdir}
            COMPONENT ${component})
  endforeach()
  if(NOT CMAKE_CROSSCOMPILING)
    find_program(QM_HELP2MAN help2man)
    if(QM_HELP2MAN)
      set(qm_man ${PROJECT_BINARY_DIR}/packaging/qmgrab.1)
      add_custom_command(
        OUTPUT ${qm_man}.gz
        COMMAND ${QM_HELP2MAN} --no-info --no-discard-stderr --section=1 --source=hAcqQuelmar
                "--name=list Quelmar cameras, set their parameters and grab images" --output=${qm_man}
                $<TARGET_FILE:qmgrab>
        COMMAND ${QM_GZIP} -9nf ${qm_man}
        DEPENDS qmgrab
        COMMENT "Manual page of qmgrab (help2man)"
        VERBATIM)
      add_custom_target(qmgrab_manpage ALL DEPENDS ${qm_man}.gz)
      install(FILES ${qm_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    else()
      message(WARNING "help2man not found (scripts/install-deps installs it): the packages lack the manual page of qmgrab")
    endif()
  endif()
endif()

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
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # The archive holds the one folder of the installation; its file name carries the version.
  set(CPACK_PACKAGE_NAME hAcqQuelmar)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "image-acquisition interface for Quelmar industrial cameras")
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
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL main)
  if(TARGET qmgenicam)
    list(APPEND CPACK_COMPONENTS_ALL genicam)
  endif()
  set(CPACK_DEBIAN_PACKAGE_SOURCE ${QM_PACKAGE_NAME})
  set(CPACK_DEBIAN_MAIN_PACKAGE_NAME ${QM_PACKAGE_NAME})
  set(CPACK_DEBIAN_GENICAM_PACKAGE_NAME ${QM_PACKAGE_NAME}-genicam)
  set(CPACK_DEBIAN_GENICAM_PACKAGE_SECTION science)
  # The first line is the synopsis, the rest the extended description.
  set(CPACK_DEBIAN_MAIN_DESCRIPTION
      "image-acquisition interface for Quelmar industrial cameras
The interface module hAcqQuelmar.so through which the host image-processing
library drives Quelmar cameras, with the simulated camera SDK (a camera
library that needs no camera), the command-line tool qmgrab with its live
viewer in a web browser, and a host stand-in library for the tool. The
registry file /etc/quelmar/registry.reg names the camera SDK folder: the
simulated one, the GenICam one (package hacqquelmar-genicam) or the maker's.")
  set(CPACK_DEBIAN_GENICAM_DESCRIPTION
      "GenICam camera SDK for the hAcqQuelmar interface
A camera SDK with the operations of the Quelmar SDK that drives GenICam
cameras (GigE Vision, USB3 Vision) through Aravis, so that the interface
module hAcqQuelmar.so and qmgrab work with any camera Aravis reaches. Point
SdkPath in /etc/quelmar/registry.reg at /usr/lib/hacqquelmar/sdk/genicam.")
  # Depends from the libraries the installed files link (dpkg-shlibdeps); the GenICam SDK needs the
  # interface it serves.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_GENICAM_PACKAGE_DEPENDS "${QM_PACKAGE_NAME} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS OFF)
  # The registry file is the administrator's: an upgrade keeps the changes made to it.
  file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles "/etc/quelmar/registry.reg\n")
  set(CPACK_DEBIAN_MAIN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/conffiles)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
