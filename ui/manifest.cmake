# The page's files, listed once. The studio builds these into its module and serves them; the static
# site copies them beside the module's back end and bundled three.js; index.html loads the scripts in
# this order and is held to the list here.
#   include(ui/manifest.cmake)
set(VORTELL_UI_DIR ${CMAKE_CURRENT_LIST_DIR})
# The page's own style and scripts, in the order index.html loads them.
set(VORTELL_PAGE_FILES studio.css controls.js view.js api.js main.js)
# The site's back end, the WebAssembly module in the page, which main.js loads when there is no studio.
set(VORTELL_PAGE_SITE_FILES local.js)
# Debian's three.js files the studio serves (libjs-three, under /usr/share/javascript/three); the site
# bundles the parts the view uses instead.
set(VORTELL_PAGE_THREE_FILES three.min.js examples/js/controls/OrbitControls.js examples/js/loaders/GLTFLoader.js)

# index.html names exactly the studio's files, as static/NAME.
file(STRINGS ${VORTELL_UI_DIR}/index.html _page_lines REGEX "static/")
set(_named "")
foreach(line IN LISTS _page_lines)
  string(REGEX MATCHALL "static/[A-Za-z0-9_.]+" refs "${line}")
  foreach(ref IN LISTS refs)
    string(REPLACE "static/" "" ref "${ref}")
    list(APPEND _named ${ref})
  endforeach()
endforeach()
set(_listed ${VORTELL_PAGE_FILES})
foreach(three IN LISTS VORTELL_PAGE_THREE_FILES)
  get_filename_component(name ${three} NAME)
  list(APPEND _listed ${name})
endforeach()
list(SORT _named)
list(SORT _listed)
if(NOT _named STREQUAL _listed)
  message(FATAL_ERROR "ui/index.html loads ${_named}; ui/manifest.cmake lists ${_listed}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VORTELL_UI_DIR}/index.html)
