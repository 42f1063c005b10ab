# The web stage: the static site (the studio's page over the WebAssembly build of the same sources),
# built beside this build with emscripten exactly as the web preset builds it. AUTO builds it when
# emscripten and esbuild are present, and requires them in CI. Sets VORTELL_WEB, and
# where it is ON the target vortell_web_stage, VORTELL_WEB_BINARY_DIR and VORTELL_WEB_SITE (the site's
# folder; empty without one). The native build and the Windows build include it.
#   include(cmake/web_stage.cmake)
set(VORTELL_WEB_STAGE AUTO CACHE STRING "Build the static web site with emscripten: AUTO, ON or OFF")
set(VORTELL_PUBLIC_PAGE_URL "" CACHE STRING
    "The address where the static site is published: its Copy link names it when opened from disk")
set(VORTELL_WEB OFF)
set(VORTELL_WEB_SITE "")
if(NOT VORTELL_WEB_STAGE STREQUAL "OFF")
  # Host programs and files, also in a cross build whose toolchain roots every search elsewhere.
  find_program(VORTELL_EMXX em++ NO_CMAKE_FIND_ROOT_PATH)
  find_program(VORTELL_ESBUILD esbuild NO_CMAKE_FIND_ROOT_PATH)
  if(VORTELL_EMXX AND VORTELL_ESBUILD)
    set(VORTELL_WEB ON)
  elseif(VORTELL_WEB_STAGE STREQUAL "ON" OR DEFINED ENV{CI})
    message(FATAL_ERROR "The web stage needs em++ and esbuild (Debian packages emscripten and esbuild)")
  else()
    message(STATUS "Web stage skipped: no emscripten or esbuild")
  endif()
endif()
if(VORTELL_WEB)
  include(ExternalProject)
  set(VORTELL_WEB_BINARY_DIR ${CMAKE_BINARY_DIR}/web)
  set(VORTELL_WEB_SITE ${VORTELL_WEB_BINARY_DIR}/site)
  # Debian's emscripten runs its tools under node, which finds its packages through NODE_PATH.
  set(with_node ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
  ExternalProject_Add(vortell_web_stage
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${VORTELL_WEB_BINARY_DIR}
    CONFIGURE_COMMAND ${with_node} ${CMAKE_COMMAND} -S <SOURCE_DIR> -B <BINARY_DIR> --preset web
                      -DVORTELL_PUBLIC_PAGE_URL=${VORTELL_PUBLIC_PAGE_URL}
    BUILD_COMMAND ${with_node} ${CMAKE_COMMAND} --build <BINARY_DIR>
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${VORTELL_WEB_SITE}/index.html)
endif()
