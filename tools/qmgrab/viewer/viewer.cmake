# The view subcommand of qmgrab: the camera worker, the HTTP server and the page embedded from this
# folder. Boost.Beast (header-only, over Boost.Asio) serves on both platforms, nlohmann-json writes
# and reads the JSON; JPEG frames come from libturbojpeg on Linux and from the stb writer's encoder
# on Windows, where the build has no libturbojpeg.
foreach(header_dir boost nlohmann)
  if(NOT EXISTS /usr/include/${header_dir})
    message(FATAL_ERROR "qmgrab view needs /usr/include/${header_dir} (packages libboost-dev and nlohmann-json3-dev)")
  endif()
endforeach()
# The cross build sees these two header trees only, through the tool's own header folder.
file(COPY /usr/include/nlohmann DESTINATION ${QMGRAB_HEADER_ROOT})
if(NOT EXISTS ${QMGRAB_HEADER_ROOT}/boost)
  file(CREATE_LINK /usr/include/boost ${QMGRAB_HEADER_ROOT}/boost SYMBOLIC)
endif()

set(QMGRAB_VIEWER_DIR ${CMAKE_CURRENT_SOURCE_DIR}/qmgrab/viewer)
set(QMGRAB_VIEWER_FILES index.html viewer.js viewer.css favicon.svg)
set(QMGRAB_VIEWER_SOURCES)
foreach(file ${QMGRAB_VIEWER_FILES})
  list(APPEND QMGRAB_VIEWER_SOURCES ${QMGRAB_VIEWER_DIR}/${file})
endforeach()
set(QMGRAB_VIEWER_EMBEDDED ${CMAKE_CURRENT_BINARY_DIR}/view_files.cpp)
add_custom_command(
  OUTPUT ${QMGRAB_VIEWER_EMBEDDED}
  COMMAND ${CMAKE_COMMAND} -DOUT=${QMGRAB_VIEWER_EMBEDDED} "-DFILES=${QMGRAB_VIEWER_FILES}"
          -DROOT=${QMGRAB_VIEWER_DIR} -P ${QMGRAB_VIEWER_DIR}/embed.cmake
  DEPENDS ${QMGRAB_VIEWER_SOURCES} ${QMGRAB_VIEWER_DIR}/embed.cmake
  COMMENT "Embedding the viewer page"
  VERBATIM)

find_package(Threads REQUIRED)
add_library(qmgrab_view STATIC
  qmgrab/view.cpp
  qmgrab/view_camera.cpp
  qmgrab/view_jpeg.cpp
  qmgrab/view_record.cpp
  qmgrab/view_server.cpp
  ${QMGRAB_VIEWER_EMBEDDED})
target_link_libraries(qmgrab_view PUBLIC qmgrab_core Threads::Threads PRIVATE qm_warnings)
target_compile_definitions(qmgrab_view PRIVATE BOOST_ASIO_NO_DEPRECATED BOOST_ALL_NO_LIB)
if(WIN32)
  target_compile_definitions(qmgrab_view PRIVATE _WIN32_WINNT=0x0601)
  target_link_libraries(qmgrab_view PUBLIC ws2_32 mswsock)
else()
  find_path(TURBOJPEG_INCLUDE_DIR turbojpeg.h)
  find_library(TURBOJPEG_LIBRARY turbojpeg)
  if(NOT TURBOJPEG_INCLUDE_DIR OR NOT TURBOJPEG_LIBRARY)
    message(FATAL_ERROR "qmgrab view needs libturbojpeg (package libturbojpeg0-dev)")
  endif()
  target_include_directories(qmgrab_view PRIVATE ${TURBOJPEG_INCLUDE_DIR})
  target_link_libraries(qmgrab_view PRIVATE ${TURBOJPEG_LIBRARY})
  target_compile_definitions(qmgrab_view PRIVATE QMGRAB_HAVE_TURBOJPEG)
  # Frames are reduced to the displayed size with libyuv's box filter where the build has it.
  find_path(LIBYUV_INCLUDE_DIR libyuv/scale.h)
  find_library(LIBYUV_LIBRARY yuv)
  if(NOT LIBYUV_INCLUDE_DIR OR NOT LIBYUV_LIBRARY)
    message(FATAL_ERROR "qmgrab view needs libyuv (package libyuv-dev)")
  endif()
  target_include_directories(qmgrab_view PRIVATE ${LIBYUV_INCLUDE_DIR})
  target_link_libraries(qmgrab_view PRIVATE ${LIBYUV_LIBRARY})
  target_compile_definitions(qmgrab_view PRIVATE QMGRAB_HAVE_LIBYUV)
endif()
