# Makes the site's index.html from the studio's page: the site has no server to fill in the access
# token, so the placeholders go, and an empty token tells the page to use the module in the page; and
# the three.js scripts are the one script of the parts the view uses.
# The page also learns where the site is published, if anywhere, and gets the example settings files
# of EXAMPLES (a folder) as its presets.
#   cmake -DPAGE=<studio index.html> -DOUT=<site index.html> [-DPUBLIC_PAGE_URL=<address>]
#         [-DEXAMPLES=<folder of .ini files>] -P index_html.cmake
file(READ ${PAGE} text)
set(three [[<script src="static/three.min.js?token={{TOKEN}}"></script>
<script src="static/OrbitControls.js?token={{TOKEN}}"></script>
<script src="static/GLTFLoader.js?token={{TOKEN}}"></script>]])
string(FIND "${text}" "${three}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PAGE} does not load three.js as the site expects")
endif()
string(REPLACE "${three}" [[<script src="static/three_parts.js"></script>]] text "${text}")
string(REPLACE "?token={{TOKEN}}" "" text "${text}")
string(REPLACE "{{TOKEN}}" "" text "${text}")
if(text MATCHES "{{")
  message(FATAL_ERROR "${PAGE} holds a placeholder the site cannot fill")
endif()
# Where the site is published (empty: nowhere known), as an attribute's text.
set(published "${PUBLIC_PAGE_URL}")
string(REPLACE "&" "&amp;" published "${published}")
string(REPLACE "\"" "&quot;" published "${published}")
string(REPLACE "<" "&lt;" published "${published}")
set(meta [[<meta name="vortell-public-page" content="">]])
string(FIND "${text}" "${meta}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PAGE} has no place for the site's public address")
endif()
string(REPLACE "${meta}" "<meta name=\"vortell-public-page\" content=\"${published}\">" text "${text}")
# The presets: each example's name and its bytes in hexadecimal, which need no escaping in JSON or HTML.
set(presets "")
if(EXAMPLES)
  file(GLOB examples RELATIVE ${EXAMPLES} ${EXAMPLES}/*.ini)
  list(SORT examples)
  foreach(example IN LISTS examples)
    if(NOT example MATCHES "^[A-Za-z0-9_-]+[.]ini$")
      message(FATAL_ERROR "${EXAMPLES}/${example}: a preset's name is letters, digits, - and _")
    endif()
    file(READ ${EXAMPLES}/${example} bytes HEX)
    list(APPEND presets "{\"name\":\"${example}\",\"bytes\":\"${bytes}\"}")
  endforeach()
endif()
list(JOIN presets "," presets)
set(data [[<script type="application/json" id="vortell-presets">[]</script>]])
string(FIND "${text}" "${data}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PAGE} has no place for the presets")
endif()
string(REPLACE "${data}" "<script type=\"application/json\" id=\"vortell-presets\">[${presets}]</script>" text "${text}")
file(WRITE ${OUT} "${text}")
