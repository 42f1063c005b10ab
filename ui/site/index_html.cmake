# Makes the site's index.html from the studio's page: the site has no server to fill in the access
# token, so the placeholders go, and an empty token tells the page to use the module in the page; and
# the three.js scripts are the one script of the parts the view uses.
# The page also learns where the site is published, if anywhere.
#   cmake -DPAGE=<studio index.html> -DOUT=<site index.html> [-DPUBLIC_PAGE_URL=<address>] -P index_html.cmake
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
file(WRITE ${OUT} "${text}")
