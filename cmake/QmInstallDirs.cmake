# Where an installation puts each part, relative to the installation prefix. The interface module,
# each camera SDK and the host stand-in get folders of their own: the stand-in serves the tool only
# and is never beside the module (an application's host brings its own library), and a user points
# "SdkPath" at one SDK folder, the simulated one or the maker's.
#
#   Linux (GNUInstallDirs; the Debian package has the prefix /usr):
#     bin/qmgrab                                        the tool
#     lib/hacqquelmar/interface/hAcqQuelmar.so          the interface module
#     lib/hacqquelmar/host/libhalcon.so                 the host stand-in, for the tool only
#     lib/hacqquelmar/sdk/<name>/QMCAMSDK_X64.dll       the camera SDKs: simcam, genicam where built
#     share/doc/hacqquelmar/                            the documentation
#     /etc/quelmar/registry.reg (prefix /usr; else <prefix>/etc/quelmar)   the registry file
#   Windows (the archive holds the folder hAcqQuelmar):
#     hAcqQuelmar\: interface\hAcqQuelmar.dll, sdk\<name>\QMCAMSDK_X64.dll, tools\qmgrab.exe with the stand-in
#     tools\halcon.dll beside it, registry\*.reg (one per language), doc\, README-Windows.txt
include(GNUInstallDirs)
set(QM_PACKAGE_NAME hacqquelmar)
if(WIN32)
  # Everything in one folder, the archive's (unpacked into C:\Program Files\Quelmar).
  set(QM_INSTALL_FOLDER hAcqQuelmar)
  set(QM_INSTALL_TOOLDIR ${QM_INSTALL_FOLDER}/tools)
  set(QM_INSTALL_HOSTDIR ${QM_INSTALL_FOLDER}/tools)
  set(QM_INSTALL_INTERFACEDIR ${QM_INSTALL_FOLDER}/interface)
  set(QM_INSTALL_SDKDIR ${QM_INSTALL_FOLDER}/sdk)
  set(QM_INSTALL_DOCDIR ${QM_INSTALL_FOLDER}/doc)
  set(QM_INSTALL_REGISTRYDIR ${QM_INSTALL_FOLDER}/registry)
  set(QM_WINDOWS_PREFIX "C:\\Program Files\\Quelmar" CACHE STRING
      "Folder the Windows archive is meant to be unpacked into (the .reg files name its SDK folder)")
  string(REPLACE "/" "\\" QM_WINDOWS_INSTALL_DIR "${QM_WINDOWS_PREFIX}\\${QM_INSTALL_FOLDER}")
else()
  set(QM_INSTALL_TOOLDIR ${CMAKE_INSTALL_BINDIR})
  set(QM_INSTALL_HOSTDIR ${CMAKE_INSTALL_LIBDIR}/${QM_PACKAGE_NAME}/host)
  set(QM_INSTALL_INTERFACEDIR ${CMAKE_INSTALL_LIBDIR}/${QM_PACKAGE_NAME}/interface)
  set(QM_INSTALL_SDKDIR ${CMAKE_INSTALL_LIBDIR}/${QM_PACKAGE_NAME}/sdk)
  set(QM_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QM_PACKAGE_NAME})
endif()
foreach(dir TOOLDIR HOSTDIR INTERFACEDIR SDKDIR DOCDIR)
  if(IS_ABSOLUTE "${QM_INSTALL_${dir}}")
    message(FATAL_ERROR "The installation folders are relative to the prefix (QM_INSTALL_${dir}: ${QM_INSTALL_${dir}})")
  endif()
endforeach()
# The camera SDK targets and their folders under QM_INSTALL_SDKDIR (TARGET:FOLDER); those built are
# installed. A further SDK is a further pair.
set(QM_INSTALL_SDKS qmsimcam:simcam qmgenicam:genicam)
# Seen from the tool's folder: the module's folder (the tool's default) and the stand-in's (its run path).
file(RELATIVE_PATH QM_INTERFACE_DIR_FROM_TOOL /${QM_INSTALL_TOOLDIR} /${QM_INSTALL_INTERFACEDIR})
file(RELATIVE_PATH QM_HOST_DIR_FROM_TOOL /${QM_INSTALL_TOOLDIR} /${QM_INSTALL_HOSTDIR})
